/*
 * Builds and checks the watermark that follows a protected text. The watermark is a fixed marker,
 * then the text's checksum and length, each spelled as 32 blanks and backspaces, then a fixed
 * notice. protectText and add_watermark_at_end write a text together with its mark, and
 * ProtectedTextChecksum gives the same mark over pieces as they are written. checkProtectedText
 * recomputes the checksum over everything before the last 158 bytes; when no whole mark ends the
 * file, it looks for a cut or damaged one.
 */
#include "reports/ProtectedText.h"

#include <cstring>

#include "protocol/Checksums.h"

namespace mx40d {

namespace protectedtext {
const char kMarker[kMarkerSize + 1] = "\b \b\b  ";
const char kNotice[kNoticeSize + 1] =
    "\r\nThe content was protected by Shadowglyphix Technology ! Please check it by "
    "MX40V.exe\r\n";
// The notice must fill exactly kNoticeSize characters, so the watermark stays 6 + 64 + 88 = 158
// bytes.
static_assert(sizeof(kNotice) == kNoticeSize + 1);
}  // namespace protectedtext

using namespace protectedtext;

// For example, v = 5 gives backspaces at characters 0 and 2 and blanks in the other 30.
std::string convert_To_Text(std::uint32_t v) {
    std::string out(32, ' ');
    for (int i = 0; i < 32; ++i)
        if (v & (1u << i)) out[static_cast<std::size_t>(i)] = '\b';
    return out;
}

// Reads exactly 32 characters, and any character but a backspace counts as a 0 bit.
std::uint32_t convert_Text_to_Value(const char* text) {
    std::uint32_t v = 0;
    for (int i = 0; i < 32; ++i)
        if (text[i] == '\b') v |= 1u << i;
    return v;
}

std::uint32_t protectedTextChecksum(const std::uint8_t* text, std::size_t length) {
    // For length 10, whole is 8: the CRC covers 8 bytes, then the 2 tail bytes plus 2 zeros, which
    // matches ProtectedTextChecksum::value.
    const std::size_t whole = length / 4 * 4;
    std::uint32_t crc = crc32(text, whole);
    if (whole == length) return crc;
    std::uint8_t tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, text + whole, length - whole);
    return crc32Update(crc, tail, 4);
}

ProtectedTextChecksum::ProtectedTextChecksum() : crc_(kCrc32Start) {}

void ProtectedTextChecksum::add(std::string_view piece) {
    crc_ = crc32Update(crc_, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    length_ += piece.size();
}

std::uint32_t ProtectedTextChecksum::value() const {
    // The text padded with zeros to a multiple of four bytes.
    const std::uint8_t zeros[4] = {0, 0, 0, 0};
    // The outer % 4 makes a length of 8 add no zeros rather than four, while a length of 10 adds
    // 2.
    return crc32Update(crc_, zeros, (4 - length_ % 4) % 4);
}

std::string watermarkOf(const ProtectedTextChecksum& checksum) {
    return std::string(kMarker, kMarkerSize) + convert_To_Text(checksum.value()) +
           convert_To_Text(static_cast<std::uint32_t>(checksum.length())) +
           std::string(kNotice, kNoticeSize);
}

std::string watermarkOf(std::string_view text) {
    ProtectedTextChecksum checksum;
    checksum.add(text);
    return watermarkOf(checksum);
}

std::size_t add_watermark_at_end(std::uint8_t* buffer, std::size_t length) {
    const std::string mark =
        watermarkOf(std::string_view(reinterpret_cast<const char*>(buffer), length));
    // Writes 158 bytes and a zero after the text. kRoomAfterText leaves 16 spare bytes beyond
    // them.
    std::memcpy(buffer + length, mark.data(), mark.size());
    buffer[length + mark.size()] = 0;
    return length + kWatermarkSize;
}

std::string protectText(std::string_view text) {
    std::string out(text.size() + kRoomAfterText, '\0');
    if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
    // The resize drops the spare room and the terminating zero, leaving text plus watermark.
    out.resize(add_watermark_at_end(reinterpret_cast<std::uint8_t*>(out.data()), text.size()));
    return out;
}

ProtectedTextCheck checkProtectedText(std::string_view file) {
    auto idCode = [](std::string_view s) {
        return s.find_first_not_of(" \b") == std::string_view::npos;
    };
    if (file.size() >= kWatermarkSize) {
        const std::size_t length = file.size() - kWatermarkSize;
        std::string_view mark = file.substr(length);
        // Intact needs the mark to sit exactly at the end with the stored length and checksum both
        // agreeing. A well-formed mark with other numbers is Changed.
        if (mark.substr(0, kMarkerSize) == kMarker &&
            idCode(mark.substr(kMarkerSize, kIdCodeSize)) &&
            mark.substr(kMarkerSize + kIdCodeSize) == std::string_view(kNotice, kNoticeSize)) {
            const std::uint32_t crc = convert_Text_to_Value(mark.data() + kMarkerSize);
            const std::uint32_t storedLength =
                convert_Text_to_Value(mark.data() + kMarkerSize + 32);
            const bool same =
                storedLength == static_cast<std::uint32_t>(length) &&
                crc == protectedTextChecksum(reinterpret_cast<const std::uint8_t*>(file.data()),
                                             length);
            return same ? ProtectedTextCheck::Intact : ProtectedTextCheck::Changed;
        }
    }
    // A cut watermark: the file ends part-way through one.
    auto watermarkPrefix = [&](std::string_view tail) {
        for (std::size_t i = 0; i < tail.size(); ++i) {
            const char c = tail[i];
            if (i < kMarkerSize ? c != kMarker[i]
                : i < kMarkerSize + kIdCodeSize
                    ? c != ' ' && c != '\b'
                    : i >= kWatermarkSize || c != kNotice[i - kMarkerSize - kIdCodeSize])
                return false;
        }
        return !tail.empty();
    };
    // Only the last 158 bytes are scanned. A tail that follows the watermark's layout so far
    // counts as a cut mark, so a file ending in the marker's first byte alone is Changed.
    for (std::size_t p = file.size() > kWatermarkSize ? file.size() - kWatermarkSize : 0;
         p < file.size(); ++p)
        if (file[p] == kMarker[0] && watermarkPrefix(file.substr(p)))
            return ProtectedTextCheck::Changed;
    // A damaged watermark still shows: its notice, or its marker and ID code.
    if (file.find("protected by Shadowglyphix Technology") != std::string_view::npos)
        return ProtectedTextCheck::Changed;
    for (std::size_t at = file.find(kMarker); at != std::string_view::npos;
         at = file.find(kMarker, at + 1)) {
        // substr clamps at the end, so a short remainder still passes idCode; the size test then
        // requires all 32 characters to be present.
        if (idCode(file.substr(at + kMarkerSize, 32)) && file.size() >= at + kMarkerSize + 32)
            return ProtectedTextCheck::Changed;
    }
    return ProtectedTextCheck::NotProtected;
}

}  // namespace mx40d
