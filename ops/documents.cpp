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
