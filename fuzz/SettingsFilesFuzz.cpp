// Any bytes as the small settings files the windows read (the main window's geometry, a
// machine or log window's place, a machine panel's layout), as a program file's branding
// trailer, as a report text searched in the log report window, and as a machine ID made a
// file name: nothing may crash, read out of bounds, give bounds no window has, or give a
// name a path could climb with.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/Text.h"
#include "base/WindowBounds.h"
#include "machine_ui/PortTable.h"
#include "reports/TextLines.h"
#include "shell/StartupFiles.h"

using namespace mx40d;

namespace {

void checkBounds(const std::optional<WindowBounds>& b) {
    if (b && (b->width <= 0 || b->height <= 0 || b->width >= 100000 || b->height >= 100000))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                              ("mx40d-fuzz-" + std::to_string(getpid()) + ".par");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    for (const char* id : {"M-1", "SIM00001", ""})
        checkBounds(readWindowBounds(path, id));
    checkBounds(parseWindowBounds(bytes.c_str()));
    checkBounds(shell::readGeometryFile(path));
    shell::readBranding(path);  // the file's last 512 bytes as a program's trailer
    const PanelLayout layout = readPanelLayout(path, "M-1");
    for (const int w : layout.columnWidths)
        if (w < 0 || w > 100000) __builtin_trap();

    // The same bytes as a report: its lines, and a search for a piece of it.
    TextLines text;
    text.assign(bytes);
    std::size_t total = 0;
    for (std::size_t i = 0; i < text.lineCount(); ++i) {
        const std::string_view line = text.line(i);
        if (line.size() > text.widestLine()) __builtin_trap();
        if (text.lineOf(text.lineStart(i)) != i) __builtin_trap();
        total += line.size();
    }
    if (total > bytes.size()) __builtin_trap();
    if (size > 4) {
        const std::string needle = bytes.substr(size / 3, 1 + data[0] % 8);
        for (const bool forward : {true, false})
            for (const bool matchCase : {true, false}) {
                const auto at = text.find(needle, data[1] % (size + 1), forward, matchCase);
                if (at && *at + needle.size() > bytes.size()) __builtin_trap();
                if (at && matchCase && bytes.compare(*at, needle.size(), needle) != 0)
                    __builtin_trap();
            }
    }

    // The same bytes as a machine ID made a file name: one name in the folder, nothing a
    // path could climb or hide with, none of the characters other systems forbid in names,
    // and two different IDs (the input cut in two) never share a name.
    const std::string name = fileNameSafe(bytes);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\:*?\"<>|\0", 10)) != std::string::npos)
        __builtin_trap();
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    if (size > 1) {
        const std::size_t cut = data[0] % size;
        const std::string a = bytes.substr(0, cut), b = bytes.substr(cut);
        if (a != b && fileNameSafe(a) == fileNameSafe(b)) __builtin_trap();
    }
    return 0;
}
