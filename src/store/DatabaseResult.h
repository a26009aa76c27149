#pragma once

#include <cstdint>
#include <string>

namespace mx40d {

// Result of every database operation (the machine registry shares the codes and texts).
enum class DatabaseResult : std::uint8_t {
    Pass = 0,
    NotExist = 1,
    MemoryNotEnough = 2,
    Corrupt = 3,
    WrongTitle = 4,
    WrongVersion = 5,
    CreateFail = 6,
    WriteFail = 7,
};

// "PASS", "DATABASE_NOT_EXIST", ... and "unknown error code (%d)" for any other code.
std::string get_DatabaseResultText(int code);
inline std::string get_DatabaseResultText(DatabaseResult r) {
    return get_DatabaseResultText(static_cast<int>(r));
}

}  // namespace mx40d
