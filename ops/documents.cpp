// The shared writing of documents: the header members, the error document,
// and the lossless forms of texts, codes and bytes.
#include "ops/operations.h"

#include <nlohmann/json.hpp>

Document newDocument(const char* kind) {
    Document document = Document::object();
    document["glimberJson"] = kDocumentVersion;
    document["document"] = kind;
    return document;
}

Document errorDocument(std::string_view message, int status) {
    Document document = newDocument("error");
    // The message is the tool's own text, but it may quote a name or a word
    // of the command line: it is decoded like any text of the image.
    document["error"]["message"] =
        latin1(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    document["error"]["status"] = status;
    return document;
}

std::string latin1(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        if (byte < 0x80) {
            text += char(byte);
        } else {
            text += char(0xC0 | byte >> 6);
            text += char(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

bool printable(std::span<const uint8_t> bytes) {
    for (uint8_t byte : bytes)
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) return false;
    return true;
}

void putText(Document& object, const std::string& key, std::span<const uint8_t> bytes) {
    object[key] = latin1(bytes);
    if (!printable(bytes)) object[key + "Hex"] = hexBytes(bytes);
}

void putText(Document& object, const std::string& key, std::string_view bytes) {
    putText(object, key, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void putCode(Document& object, const std::string& key, FourCharCode code) {
    const uint8_t bytes[4] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    object[key] = latin1(bytes);
    object[key + "Number"] = code;
}
