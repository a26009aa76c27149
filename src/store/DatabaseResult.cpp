/*
 * Turns a database result code into its fixed text, or into a text naming the number for an
 * unknown code.
 */
#include "store/DatabaseResult.h"

#include "base/Text.h"

namespace mx40d {

std::string get_DatabaseResultText(int code) {
    static const char* const kTexts[] = {"PASS",
                                         "DATABASE_NOT_EXIST",
                                         "MEMORY_NOT_ENOUGH_FOR_DATABASE",
                                         "DATABASE_CORRUPT",
                                         "DATABASE_WRONG_TITLE",
                                         "DATABASE_WRONG_VERSION",
                                         "DATABASE_CREATE_FAIL",
                                         "DATABASE_WRITE_FAIL"};
    // The bounds match the eight texts and DatabaseResult's values 0 to 7; e.g. code 9 gives
    // "unknown error code (9)".
    if (code >= 0 && code < 8) return kTexts[code];
    return cformat("unknown error code (%d)", code);
}

}  // namespace mx40d
