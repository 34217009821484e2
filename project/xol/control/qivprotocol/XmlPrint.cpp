#include "project/xol/control/qivprotocol/XmlPrint.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <rapidxml_print.hpp>

#include "project/xol/control/qivprotocol/XmlInput.h"

namespace Korvath::QivProtocol {
namespace {

// rapidxml writes one character at a time; through a block buffer the text grows in blocks instead of a
// call per character, which showed as a sixth of the server's time in a ceremony.
class BlockText {
public:
    explicit BlockText(std::string& out) : out_(out) {}
    ~BlockText() { flush(); }
    BlockText(const BlockText&) = delete;
    BlockText& operator=(const BlockText&) = delete;
    void put(char c) {
        if (used_ == sizeof block_) flush();
        block_[used_++] = c;
    }
    void put(const char* text, size_t n) {
        if (n > sizeof block_ - used_) {
            flush();
            if (n > sizeof block_) {
                out_.append(text, n);
                return;
            }
        }
        std::memcpy(block_ + used_, text, n);
        used_ += n;
    }
    void fill(char c, size_t n) {
        while (n > 0) {
            if (used_ == sizeof block_) flush();
            const size_t k = std::min(n, sizeof block_ - used_);
            std::memset(block_ + used_, c, k);
            used_ += k;
            n -= k;
        }
    }
    void flush() {
        out_.append(block_, used_);
        used_ = 0;
    }

private:
    std::string& out_;
    char block_[4096];
    size_t used_ = 0;
};

// The output iterator rapidxml's printer is given: every copy writes to the same block.
struct BlockWriter {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;
    BlockText* sink;
    BlockWriter& operator*() { return *this; }
    BlockWriter& operator++() { return *this; }
    BlockWriter operator++(int) { return *this; }
    BlockWriter& operator=(char c) {
        sink->put(c);
        return *this;
    }
};

// rapidxml's escaping of text and attribute values, found by argument-dependent lookup in place of its own
// per-character loop: runs without a character to escape (Base64 certificates and signatures, mostly) are
// copied whole. The same entities for the same characters, and `noexpand` (the attribute's quote) copied.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'<', '>', '\'', '"', '&'}) table[c] = true;
    return table;
}();

std::string_view entityOf(char c) {
    switch (c) {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '\'': return "&apos;";
        case '"': return "&quot;";
        default: return "&amp;";
    }
}

// The first character at or after p that may need an entity, or end. Sixteen characters at a time where
// the machine compares that many at once: certificates and signatures in Base64 run to kilobytes.
const char* nextEscaped(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                  quot = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\'');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)), _mm_cmpeq_epi8(v, amp)),
            _mm_or_si128(_mm_cmpeq_epi8(v, quot), _mm_cmpeq_epi8(v, apos)));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p != end && !kEscaped[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// rapidxml's copying of names and of its indentation, likewise found by argument-dependent lookup: the
// same characters in one move instead of one call each.
BlockWriter copy_chars(const char* begin, const char* end, BlockWriter out) {
    out.sink->put(begin, static_cast<size_t>(end - begin));
    return out;
}

BlockWriter fill_chars(BlockWriter out, int n, char ch) {
    if (n > 0) out.sink->fill(ch, static_cast<size_t>(n));
    return out;
}

BlockWriter copy_and_expand_chars(const char* begin, const char* end, char noexpand, BlockWriter out) {
    const char* run = begin;
    for (const char* p = nextEscaped(begin, end); p != end; p = nextEscaped(p + 1, end)) {
        if (*p == noexpand) continue;
        out.sink->put(run, static_cast<size_t>(p - run));
        const std::string_view entity = entityOf(*p);
        out.sink->put(entity.data(), entity.size());
        run = p + 1;
    }
    out.sink->put(run, static_cast<size_t>(end - run));
    return out;
}

template <typename Node>
void printInto(std::string& text, const Node& node) {
    BlockText block(text);
    rapidxml::print(BlockWriter{&block}, node, 0);
}

bool isSignature(const XmlNode* node) { return std::string_view(node->name(), node->name_size()) == "signature"; }

// Whether the node's printed lines each begin where the printer indents: elements and text only, and no
// line feed inside any text or attribute value below it.
bool printsLineByLine(const XmlNode* top) {
    // Depth first through the parent links: no stack to grow.
    for (const XmlNode* node = top; node;) {
        if (node->type() != rapidxml::node_element && node->type() != rapidxml::node_data) return false;
        if (std::memchr(node->value(), '\n', node->value_size())) return false;
        for (const auto* a = node->first_attribute(); a; a = a->next_attribute())
            if (std::memchr(a->value(), '\n', a->value_size())) return false;
        if (const XmlNode* child = node->first_node()) {
            node = child;
            continue;
        }
        while (node != top && !node->next_sibling()) node = node->parent();
        node = node == top ? nullptr : node->next_sibling();
    }
    return true;
}

}  // namespace

std::string printDocumentText(const XmlDocument& document) {
    std::string text;
    printInto(text, document);
    text.push_back('\0');
    return text;
}

std::string printNodeText(const XmlNode& node) {
    std::string text;
    printInto(text, node);
    text.push_back('\0');
    return text;
}

std::optional<std::string> documentTextFromSignedData(const XmlDocument& document, const char* rootName,
                                                      std::string_view signedText) {
    const XmlNode* root = document.first_node();
    if (!rootName || !root || root->next_sibling() || root->type() != rapidxml::node_element ||
        std::string_view(root->name(), root->name_size()) != rootName || root->first_attribute())
        return std::nullopt;
    const XmlNode* first = root->first_node();
    if (!first || !childElement(const_cast<XmlNode*>(root), "protocol")) return std::nullopt;
    const XmlNode* signature = nullptr;   // the first "signature" child; only such children may follow it
    for (const XmlNode* child = first; child; child = child->next_sibling()) {
        if (isSignature(child)) {
            if (!signature) signature = child;
        } else if (signature || !printsLineByLine(child)) {
            return std::nullopt;
        }
    }
    if (signedText.empty() || signedText.back() != '\n') return std::nullopt;

    std::string text;
    text.reserve(signedText.size() + signedText.size() / 16 + 256);
    text.append("<").append(rootName).append(">\n");
    for (std::size_t at = 0; at < signedText.size();) {
        const std::size_t end = signedText.find('\n', at) + 1;
        text.push_back('\t');
        text.append(signedText.substr(at, end - at));
        at = end;
    }
    {
        BlockText block(text);
        for (const XmlNode* child = signature; child; child = child->next_sibling())
            rapidxml::internal::print_node(BlockWriter{&block}, child, 0, 1);
    }
    text.append("</").append(rootName).append(">\n\n");
    text.push_back('\0');
    return text;
}

std::string signedDataText(XmlDocument& document, const char* rootName, const char* mainName) {
    XmlNode* root = rootName ? childElement(&document, rootName) : document.first_node();
    if (!root) throwTagMissing(rootName);
    std::string text;
    if (childElement(root, "protocol")) {
        for (XmlNode* child = root->first_node(); child; child = child->next_sibling()) {
            if (std::string_view(child->name(), child->name_size()) == "signature") continue;
            printInto(text, *child);
        }
    } else {
        XmlNode* main = mainName ? childElement(root, mainName) : root->first_node();
        if (main) printInto(text, *main);
    }
    text.push_back('\0');
    return text;
}

}  // namespace Korvath::QivProtocol
