#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelda::views {

// One attribute of an element. Its value is always escaped; an absent value leaves the attribute out,
// which is how optional and boolean attributes are written (see `flagAttribute`).
struct Attribute {
    std::string_view name;
    std::optional<std::string> value;
};

// `disabled`, `checked`, `hidden`...: present (with an empty value) only when `on`.
inline Attribute flagAttribute(std::string_view name, bool on) {
    return {name, on ? std::optional<std::string>(std::string()) : std::nullopt};
}

// The one way pages are turned into HTML. Every text and every attribute value goes through the
// escaping rules, so text read from a service or the database can never become markup. URL-valued
// attributes (href, src, action, formaction) only keep addresses with a safe scheme; anything else
// (javascript:, vbscript:, data: outside images...) is replaced by "#".
//
// Tag and attribute names are the program's own constants; a malformed name or a close that does
// not match the open element is a programming error and throws std::logic_error.
class Html {
  public:
    // `<tag attributes...>`; the element stays open until `close`.
    Html& open(std::string_view tag, std::initializer_list<Attribute> attributes = {});
    Html& open(std::string_view tag, const std::vector<Attribute>& attributes);
    // Closes the innermost open element.
    Html& close();
    // An element holding only text: `<tag ...>text</tag>`.
    Html& element(std::string_view tag, std::initializer_list<Attribute> attributes, std::string_view text);
    Html& element(std::string_view tag, std::string_view text) { return element(tag, {}, text); }
    // An element without content or end tag (input, img, br...).
    Html& empty(std::string_view tag, std::initializer_list<Attribute> attributes = {});
    Html& text(std::string_view text);
    // Appends what another builder produced; both sides escaped their content already.
    Html& append(const Html& fragment);
    // Markup written by hand in the program's own code: never pass text from outside here.
    Html& trustedRaw(std::string_view markup);

    // The finished markup; throws std::logic_error when an element is still open.
    std::string str() const;

  private:
    void writeOpen(std::string_view tag, const Attribute* first, const Attribute* last);

    std::string out_;
    std::vector<std::string> openTags_;
};

// Text content: & < > " ' escaped.
std::string escapeHtml(std::string_view text);
// The address itself when its scheme is safe to follow from a page (http, https, mailto, tel, or no
// scheme at all: fragments, paths, relative addresses); "#" otherwise. `forImage` also accepts
// data:image/ addresses.
std::string safeUrl(std::string_view url, bool forImage = false);

}  // namespace mirelda::views
