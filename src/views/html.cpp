/*
 * Builds HTML as one growing string, beside a stack of open tag names that tells close what to
 * write and str whether the markup is complete. Start tags go through writeOpen, which checks
 * names, leaves out absent attributes, filters URL values and escapes what remains. Text goes
 * through escapeHtml, while append and trustedRaw add markup as it stands. Elements must be closed
 * before str is called or the builder is appended to another.
 */
#include "views/html.h"

#include <algorithm>
#include <stdexcept>

#include "base/text.h"

namespace mirelda::views {
namespace {

// Accepts "aria-label" or "h2" and refuses "" and "Div". Since upper case is refused,
// isUrlAttribute can compare exact lower-case names.
bool isValidName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool isUrlAttribute(std::string_view name) {
    return name == "href" || name == "src" || name == "action" || name == "formaction";
}

// Browsers ignore ASCII whitespace and control characters inside a scheme ("java\tscript:"), so the
// scheme is read the same way before it is judged.
std::string schemeOf(std::string_view url) {
    std::string scheme;
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20) {
            continue;
        }
        if (c == ':') {
            return scheme;
        }
        // One of these before any colon means a relative address: "/a:b" has no scheme.
        if (c == '/' || c == '?' || c == '#') {
            return {};
        }
        scheme += static_cast<char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
    }
    return {};
}

}  // namespace

// A single pass, so the & of an entity just written is not escaped again. Text that arrives
// already escaped is: "&lt;" becomes "&amp;lt;".
std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Anything before a first colon counts as a scheme, so "localhost:8080/x" reads as scheme
// "localhost" and becomes "#".
std::string safeUrl(std::string_view url, bool forImage) {
    std::string scheme = schemeOf(url);
    if (scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
        return std::string(url);
    }
    if (forImage && scheme == "data") {
        std::string lower = base::toLowerAscii(url);
        // The prefix is tested on the address as given, so a data address with a leading blank
        // still ends as "#".
        if (lower.starts_with("data:image/")) {
            return std::string(url);
        }
    }
    return "#";
}

void Html::writeOpen(std::string_view tag, const Attribute* first, const Attribute* last) {
    if (!isValidName(tag)) {
        throw std::logic_error("Invalid element name <" + std::string(tag) + ">");
    }
    out_ += '<';
    out_ += tag;
    for (const Attribute* a = first; a != last; ++a) {
        // Checked before the absent value is skipped, so a malformed name throws even when nothing
        // would be written.
        if (!isValidName(a->name)) {
            throw std::logic_error("Invalid attribute name \"" + std::string(a->name) + "\"");
        }
        if (!a->value) {
            continue;
        }
        out_ += ' ';
        out_ += a->name;
        out_ += "=\"";
        // The filter runs before the escaping because the scheme must be judged on the raw value.
        out_ += escapeHtml(isUrlAttribute(a->name) ? safeUrl(*a->value, a->name == "src") : *a->value);
        out_ += '"';
    }
    out_ += '>';
}

Html& Html::open(std::string_view tag, std::initializer_list<Attribute> attributes) {
    writeOpen(tag, attributes.begin(), attributes.end());
    // Pushed after writeOpen, so a refused tag name leaves the stack unchanged.
    openTags_.emplace_back(tag);
    return *this;
}

Html& Html::open(std::string_view tag, const std::vector<Attribute>& attributes) {
    writeOpen(tag, attributes.data(), attributes.data() + attributes.size());
    openTags_.emplace_back(tag);
    return *this;
}

Html& Html::close() {
    if (openTags_.empty()) {
        throw std::logic_error("Html::close without an open element");
    }
    out_ += "</";
    out_ += openTags_.back();
    out_ += '>';
    openTags_.pop_back();
    return *this;
}

Html& Html::element(std::string_view tag, std::initializer_list<Attribute> attributes,
                    std::string_view text) {
    open(tag, attributes);
    // The parameter hides the method of the same name, hence this->.
    this->text(text);
    return close();
}

// Nothing is pushed on the stack, so a following close ends the enclosing element.
Html& Html::empty(std::string_view tag, std::initializer_list<Attribute> attributes) {
    writeOpen(tag, attributes.begin(), attributes.end());
    return *this;
}

Html& Html::text(std::string_view text) {
    out_ += escapeHtml(text);
    return *this;
}

Html& Html::append(const Html& fragment) {
    out_ += fragment.str();
    return *this;
}

Html& Html::trustedRaw(std::string_view markup) {
    out_ += markup;
    return *this;
}

// Returns a copy; the builder can go on being used.
std::string Html::str() const {
    if (!openTags_.empty()) {
        throw std::logic_error("Html::str with <" + openTags_.back() + "> still open");
    }
    return out_;
}

}  // namespace mirelda::views
