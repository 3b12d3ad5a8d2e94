// Test-side reader of the XML documents the tool writes (its SVG maps): the
// declaration, elements, attributes in double quotes, text and character
// references. Anything else, or anything not well-formed, is refused.
#pragma once

#include <map>
#include <string>
#include <vector>

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;  // values with references resolved
    std::string text;                               // all text directly inside, references resolved
    std::vector<XmlElement> children;

    std::string attribute(const std::string& key) const {
        auto it = attributes.find(key);
        return it == attributes.end() ? std::string() : it->second;
    }
    // Every element below this one (not itself), in document order.
    void descendants(std::vector<const XmlElement*>& out) const;
};

// Parses `document` into `root`; on failure returns false with `error`
// saying where and why. The document must be UTF-8 without characters XML
// forbids.
bool parseXml(const std::string& document, XmlElement& root, std::string& error);
