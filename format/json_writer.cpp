// The writing of a document as it is visited, in the library's pretty form.
#include "format/json_writer.h"

#include <string>

#include "format/text.h"

// The library's serializer writes into the writer's buffer through this.
class JsonWriter::Adapter final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit Adapter(JsonWriter& writer) : writer_(writer) {}
    void write_character(char c) override { writer_.append(&c, 1); }
    void write_characters(const char* text, size_t length) override { writer_.append(text, length); }

private:
    JsonWriter& writer_;
};

JsonWriter::JsonWriter(Diagnostics& sink)
    : sink_(sink), data_(new char[kPiece]), serializer_(std::make_shared<Adapter>(*this), ' ') {}

// Text still held in the buffer is not passed on here, so finish() must come first.
JsonWriter::~JsonWriter() = default;

void JsonWriter::append(const char* text, size_t length) {
    // used_ stays at most kPiece, so the subtraction cannot wrap. With 65000 bytes held, 536 are
    // free: a text of 1000 first empties the buffer, then lands at its start.
    if (length > kPiece - used_) {
        passOn();
        // Longer than the whole buffer: it goes straight to the sink, in order because the held
        // text went ahead of it.
        if (length > kPiece) return sink_.text({text, length});
    }
    std::memcpy(data_.get() + used_, text, length);
    used_ += length;
}

void JsonWriter::passOn() {
    if (used_) sink_.text({data_.get(), used_});
    used_ = 0;
}

void JsonWriter::value(const Document& value) {
    // The separator and indentation must be counted in used_ before the serializer appends behind
    // them.
    taken(startElement(0));
    // The last argument is the depth already reached: inside two open levels it is 4, so a nested
    // object's members are indented by 6.
    serializer_.dump(value, true, false, kIndentStep, unsigned(levels_.size() * kIndentStep));
}

void JsonWriter::text(std::string_view name, std::span<const uint8_t> bytes) {
    key(name);
    value(Document(latin1(bytes)));
    if (printable(bytes)) return;
    std::string hexName(name);
    hexName.append("Hex");
    key(hexName);
    value(Document(hexBytes(bytes)));
}

void JsonWriter::code(std::string_view name, FourCharCode code) {
    // Shifts take the high byte first whatever the host's byte order: 0x6170706C gives "appl".
    const uint8_t bytes[4] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    key(name);
    value(Document(latin1(bytes)));
    std::string numberName(name);
    numberName.append("Number");
    member(numberName, code);
}
