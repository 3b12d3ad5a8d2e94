// Harness support: reading back the documents the tool writes.
#include "documents.h"

#include <cstdint>

// Turns JSON text into trees and back, where malformed text yields a discarded value or false
// instead of an exception, and folds two-byte UTF-8 sequences into single bytes for comparison
// with raw text.
Document parsedDocument(std::string_view text) { return Document::parse(text, nullptr, false); }

bool isDocument(std::string_view text) { return Document::accept(text); }

std::string documentText(const Document& document) { return document.dump(2); }

bool readsBackAsWritten(std::string_view text) {
    const Document parsed = parsedDocument(text);
    // The comparison is byte for byte, so valid JSON in another layout fails: {"a":1} is written
    // back over three lines.
    return !parsed.is_discarded() && parsed.dump(2) == text;
}

std::string textBytes(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = uint8_t(utf8[i]);
        // C3 A9 gives 3 << 6 | 0x29 = E9; the ++i consumes the second byte. A lead byte ending the
        // text is kept unchanged.
        if (lead >= 0x80 && i + 1 < utf8.size()) bytes += char((lead & 0x03) << 6 | (uint8_t(utf8[++i]) & 0x3F));
        else bytes += char(lead);
    }
    return bytes;
}

bool sameTextBytes(std::string_view utf8, std::string_view bytes) {
    size_t at = 0;
    for (size_t i = 0; i < utf8.size(); ++i, ++at) {
        const auto lead = uint8_t(utf8[i]);
        char byte = char(lead);
        if (lead >= 0x80 && i + 1 < utf8.size()) byte = char((lead & 0x03) << 6 | (uint8_t(utf8[++i]) & 0x3F));
        // The length test comes first, so bytes[at] is never read past the end.
        if (at == bytes.size() || bytes[at] != byte) return false;
    }
    // Rejects bytes that continue after the text ends.
    return at == bytes.size();
}
