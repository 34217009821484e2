/*
 * Holds the element tree's path operations, its printer and a recursive-descent reader. Path
 * lookups, and the ensure and remove calls built on them, follow the first child of each name.
 * Whole tokens, single elements and signed data go through the same recursive printInto, so their
 * layouts differ only in indentation and in what is appended. Parsing runs the other way: Reader
 * moves one position forward through the text and returns a tree that owns its strings.
 */
#include "tests/support/ledrane/LedraneXml.h"

#include <stdexcept>

namespace Ledrane {

namespace {

// Empty parts are dropped, so "/a//b" gives "a" and "b", and an empty path gives no parts, which
// makes find return the element itself. The parts are views into the caller's path.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        // Without this break slash + 1 would wrap round to 0, nothing would be removed and the
        // loop would not end.
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Works character by character on the raw text, so the & of an entity just written is not escaped
// again.
void escapeInto(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
}

void printInto(std::string& out, const Element& element, int indent) {
    out.append(static_cast<std::size_t>(indent), '\t');
    out += '<';
    out += element.name;
    // An element with neither text nor children becomes a single empty tag, so an empty value and
    // an empty container look alike.
    if (element.children.empty() && element.text.empty()) {
        out += "/>\n";
        return;
    }
    out += '>';
    // Children take precedence: the text of an element that has both is not printed. Text stands
    // directly between the tags, because a line feed or tab there would become part of the value.
    if (element.children.empty()) {
        escapeInto(out, element.text);
    } else {
        out += '\n';
        // A root "a" with a child "b" holding 1 prints as "<a>", then a tab and "<b>1</b>", then
        // "</a>", each on its own line.
        for (const Element& child : element.children) printInto(out, child, indent + 1);
        out.append(static_cast<std::size_t>(indent), '\t');
    }
    out += "</";
    out += element.name;
    out += ">\n";
}

// A small reader for what the client sends: elements, text with the predefined and numeric entities,
// empty-element tags; declarations, comments and processing instructions are skipped.
class Reader {
public:
    // Without a zero byte find returns npos and substr keeps the whole text. Only a view is
    // stored, so the caller's text must stay alive while the reader works.
    explicit Reader(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

    Element document() {
        skipMisc();
        if (!at("<")) fail("no element");
        Element root = element(0);
        skipMisc();
        return root;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("not XML: ") + what + " at " + std::to_string(pos_));
    }
    // substr shortens at the end of the text, so a comparison there is just false and does not
    // read past it.
    bool at(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
    void skipSpace() {
        while (pos_ < text_.size() && std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) ++pos_;
    }
    void skipPast(std::string_view end) {
        std::size_t found = text_.find(end, pos_);
        if (found == std::string_view::npos) fail("unterminated markup");
        pos_ = found + end.size();
    }
    void skipMisc() {
        for (;;) {
            skipSpace();
            // The comment test has to come before the plain "<!" test; otherwise a comment
            // containing ">" would end at that character.
            if (at("<?")) skipPast("?>");
            else if (at("<!--")) skipPast("-->");
            else if (at("<!")) skipPast(">");
            else return;
        }
    }
    // Stops at white space, a slash, ">" or "=". In a tag with an attribute it returns the element
    // name, and element then fails on what follows.
    std::string name() {
        std::size_t start = pos_;
        while (pos_ < text_.size() && std::string_view(" \t\r\n/>=").find(text_[pos_]) == std::string_view::npos) ++pos_;
        if (pos_ == start) fail("expected a name");
        return std::string(text_.substr(start, pos_ - start));
    }
    std::string textUntilTag() {
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '<') {
            if (text_[pos_] != '&') {
                out += text_[pos_++];
                continue;
            }
            // A bare & takes in everything up to the next semicolon and then fails as an unknown
            // entity, or as a bad one if no semicolon follows.
            std::size_t semi = text_.find(';', pos_);
            if (semi == std::string_view::npos) fail("bad entity");
            std::string_view entity = text_.substr(pos_ + 1, semi - pos_ - 1);
            if (entity == "lt") out += '<';
            else if (entity == "gt") out += '>';
            else if (entity == "amp") out += '&';
            else if (entity == "quot") out += '"';
            else if (entity == "apos") out += '\'';
            else if (!entity.empty() && entity[0] == '#') {
                // "#x41" is read as hexadecimal and "#65" as decimal; both give 65, the letter A.
                unsigned long code = entity.size() > 1 && entity[1] == 'x'
                                         ? std::stoul(std::string(entity.substr(2)), nullptr, 16)
                                         : std::stoul(std::string(entity.substr(1)));
                // Writes the code as UTF-8: one byte below 0x80, two below 0x800, otherwise three.
                // For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
            } else {
                fail("unknown entity");
            }
            // Continues after the semicolon without looking at the decoded character again, so
            // "&amp;lt;" yields the text "&lt;" and not "<".
            pos_ = semi + 1;
        }
        return out;
    }
    // Must be called with pos_ on a "<". The root has depth 0, so 65 nested levels are accepted
    // and the next one fails, which bounds the recursion.
    Element element(int depth) {
        if (depth > 64) fail("too deep");
        ++pos_;  // '<'
        Element e(name());
        skipSpace();
        if (at("/>")) {
            pos_ += 2;
            return e;
        }
        if (!at(">")) fail("attributes are not expected");
        ++pos_;
        bool first = true;
        for (;;) {
            std::string text = textUntilTag();
            // Only the run before the first child or comment can become the text, and it is kept
            // untrimmed. A run of nothing but white space is dropped as indentation; later runs
            // are read past and ignored.
            if (first && text.find_first_not_of(" \t\r\n") != std::string::npos) e.text = text;
            first = false;
            // textUntilTag stops at "<" or at the end, so after this check pos_ is on a "<", as
            // the recursive call needs.
            if (pos_ >= text_.size()) fail("unterminated element");
            // Tested before the child case, because an end tag starts with "<" too.
            if (at("</")) {
                pos_ += 2;
                if (name() != e.name) fail("mismatched end tag");
                skipSpace();
                if (!at(">")) fail("expected >");
                ++pos_;
                return e;
            }
            if (at("<!--") || at("<?")) {
                skipMisc();
                continue;
            }
            e.children.push_back(element(depth + 1));
        }
    }

    std::string_view text_;
    // Never exceeds text_.size(), since each step forward follows a check of what stands there;
    // substr in at would throw otherwise. Error messages report it as the offset.
    std::size_t pos_ = 0;
};

}  // namespace

Element& Element::add(std::string childName, std::string childText) {
    children.emplace_back(std::move(childName), std::move(childText));
    return children.back();
}

// Does not go back to try a sibling: if only the second of two "a" children has a "b", "a/b" gives
// null.
Element* Element::find(std::string_view path) {
    Element* current = this;
    for (std::string_view part : splitPath(path)) {
        Element* next = nullptr;
        for (Element& child : current->children) {
            if (child.name == part) {
                next = &child;
                break;
            }
        }
        if (!next) return nullptr;
        current = next;
    }
    return current;
}

// The other overload changes nothing, so casting const away writes to no const object; the result
// is const again.
const Element* Element::find(std::string_view path) const { return const_cast<Element*>(this)->find(path); }

Element& Element::ensure(std::string_view path) {
    Element* current = this;
    for (std::string_view part : splitPath(path)) {
        Element* next = current->find(part);
        // The part holds no slash, so find looks at direct children only. A missing element goes
        // after the existing ones, and the pointer stays valid because the next step changes only
        // that element's own children.
        current = next ? next : &current->add(std::string(part));
    }
    return *current;
}

// Splits at the last slash: "payload/request/hash" searches "hash" among the children of
// "payload/request". Only the first child of that name goes; later ones with the same name stay.
bool Element::remove(std::string_view path) {
    std::size_t slash = path.rfind('/');
    Element* parent = slash == std::string_view::npos ? this : find(path.substr(0, slash));
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!parent) return false;
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
        if (it->name == last) {
            // Erasing invalidates the iterator, so the function returns at once.
            parent->children.erase(it);
            return true;
        }
    }
    return false;
}

std::string printElement(const Element& element, int indent) {
    std::string out;
    printInto(out, element, indent);
    return out;
}

std::string tokenText(const Element& root) {
    std::string out = printElement(root, 0);
    out += '\n';
    // Appended as a character, since a string literal holding just a zero byte would append
    // nothing.
    out += '\0';
    return out;
}

std::string signedData(const Element& root, std::string_view mainName) {
    std::string out;
    if (root.find("protocol")) {
        for (const Element& child : root.children) {
            // Skipping "signature" lets its value be added after signing without changing the
            // covered bytes. The rest is printed in tree order, so reordering the root's children
            // changes what is signed.
            if (child.name != "signature") printInto(out, child, 0);
        }
    } else if (const Element* main = root.find(mainName)) {
        // Without "protocol" the other children are not covered; if mainName is absent as well,
        // the result is the zero byte alone.
        printInto(out, *main, 0);
    }
    out += '\0';
    return out;
}

Element parseXml(std::string_view text) { return Reader(text).document(); }

}  // namespace Ledrane
