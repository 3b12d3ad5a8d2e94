// A strict reader of a small part of XML, for checking the tool's SVG maps.
#include "support/xml_reader.h"

#include <cctype>
#include <stdexcept>

namespace {

// Turns a whole XML text into a tree of XmlElement by recursive descent, reporting failure as a
// message. parseXml hands the text to a Parser, whose document() first vets every byte as UTF-8
// and then lets element() call itself for each nested child. All the parsing methods share one
// cursor, pos_, which starts each call at the first unread byte. A broken rule throws from any
// depth, and parseXml turns the exception into false plus its text.
struct MalformedXml : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Appends code point `code` as UTF-8.
void appendUtf8(std::string& out, unsigned long code) {
    // Does no range check, so the caller must have passed the code through allowed() first. For
    // example, 0xE9 takes the second branch and becomes the bytes C3 A9.
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A character XML 1.0 allows.
bool allowed(unsigned long code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The whole document must be well-formed UTF-8 of allowed characters.
void checkCharacters(const std::string& text) {
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        // Counts the continuation bytes from the lead byte. Values 0x80 to 0xC1 give -1: they are
        // continuation bytes, or leads that could only start an overlong two-byte form.
        int more = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
        if (more < 0 || lead > 0xF4) throw MalformedXml("not UTF-8 at byte " + std::to_string(pos));
        // Strips the length marker: for lead 0xE2, more is 2, the mask is 0x1F and 0x02 remains.
        unsigned long code = lead & (0x7F >> more);
        for (int i = 1; i <= more; ++i) {
            if (pos + size_t(i) >= text.size() || (static_cast<unsigned char>(text[pos + size_t(i)]) & 0xC0) != 0x80)
                throw MalformedXml("not UTF-8 at byte " + std::to_string(pos));
            code = code << 6 | (static_cast<unsigned char>(text[pos + size_t(i)]) & 0x3F);
        }
        // Refuses overlong three- and four-byte forms, such as E0 80 80, which the lead byte alone
        // does not reveal.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || !allowed(code))
            throw MalformedXml("character not allowed at byte " + std::to_string(pos));
        pos += size_t(more) + 1;
    }
}

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    void document(XmlElement& root) {
        checkCharacters(text_);
        if (text_.compare(0, 5, "<?xml") == 0) {
            const size_t end = text_.find("?>");
            if (end == std::string::npos) throw MalformedXml("unterminated declaration");
            pos_ = end + 2;
        }
        skipSpace();
        element(root);
        skipSpace();
        if (pos_ != text_.size()) fail("content after the root element");
    }

private:
    // Reports where the cursor stands, which can be past the fault: a bad reference is reported at
    // the byte after its ';'.
    [[noreturn]] void fail(const std::string& why) const {
        throw MalformedXml(why + " at byte " + std::to_string(pos_));
    }
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    void expect(char c) {
        if (!at(c)) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r'))
            ++pos_;
    }
    std::string name() {
        const size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-' ||
                                       text_[pos_] == '_' || text_[pos_] == ':' || text_[pos_] == '.'))
            ++pos_;
        if (pos_ == start) fail("expected a name");
        return text_.substr(start, pos_ - start);
    }
    // A reference after its '&', resolved.
    void reference(std::string& out) {
        const size_t end = text_.find(';', pos_);
        // The limit of ten characters also bounds the number parsed below: at most eight hex or
        // nine decimal digits, which fit an unsigned long, so std::stoul cannot overflow.
        if (end == std::string::npos || end - pos_ > 10) fail("unterminated reference");
        const std::string ref = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (ref == "amp") out += '&';
        else if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::string digits = ref.substr(hex ? 2 : 1);
            if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                                      std::string::npos)
                fail("bad character reference");
            const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
            if (!allowed(code)) fail("reference to a character XML forbids");
            appendUtf8(out, code);
        } else {
            fail("unknown entity &" + ref + ";");
        }
    }
    void element(XmlElement& e) {
        expect('<');
        e.name = name();
        for (;;) {
            // Remembering the position shows whether any blank was skipped, so a="1"b="2" is
            // refused while blanks before '>' or '/' stay optional.
            const size_t before = pos_;
            skipSpace();
            if (at('/') || at('>')) break;
            if (pos_ == before) fail("expected a blank before an attribute");
            const std::string key = name();
            expect('=');
            expect('"');
            std::string value;
            while (!at('"')) {
                // The end test is needed because at() is false past the end, so an unclosed quote
                // would otherwise keep the loop running.
                if (pos_ >= text_.size() || at('<')) fail("bad attribute value");
                if (at('&')) {
                    ++pos_;
                    reference(value);
                } else {
                    value += text_[pos_++];
                }
            }
            ++pos_;
            // emplace keeps the first value and reports false for a key already present.
            if (!e.attributes.emplace(key, value).second) fail("attribute given twice");
        }
        if (at('/')) {
            ++pos_;
            expect('>');
            return;
        }
        expect('>');
        for (;;) {
            if (pos_ >= text_.size()) fail("unterminated element <" + e.name + ">");
            // Must come before the plain '<' test, which would take an end tag for a child.
            if (text_.compare(pos_, 2, "</") == 0) {
                pos_ += 2;
                if (name() != e.name) fail("end tag does not match <" + e.name + ">");
                skipSpace();
                expect('>');
                return;
            }
            if (at('<')) {
                e.children.emplace_back();
                // The reference to the new child stays valid during the call, since the recursion
                // only grows vectors below that child.
                element(e.children.back());
            } else if (at('&')) {
                ++pos_;
                reference(e.text);
            } else {
                // Pieces around children are joined: <a>x<b/>y</a> gives the text "xy".
                e.text += text_[pos_++];
            }
        }
    }

    // Not a copy, so the text must outlive the Parser.
    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

// Appends to `out` without clearing it. The pointers lead into the `children` vectors and dangle
// once those are changed or destroyed.
void XmlElement::descendants(std::vector<const XmlElement*>& out) const {
    for (const XmlElement& child : children) {
        out.push_back(&child);
        child.descendants(out);
    }
}

// Pass an empty `root`: it is not cleared, so old attributes could count as duplicates. After a
// failure it may hold a partly built tree.
bool parseXml(const std::string& document, XmlElement& root, std::string& error) {
    try {
        Parser(document).document(root);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}
