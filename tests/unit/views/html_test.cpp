/*
 * Checks the Html builder by comparing its complete output with expected markup. Calls are chained
 * on one builder, which escapes text and attribute values, filters addresses and tracks open
 * elements; str() hands out the result once all of them are closed.
 */
#include "views/html.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mirelda::views {
namespace {

TEST(Html, EscapesTextAndAttributeValues) {
    Html html;
    // The same builder call covers both places: quotes are escaped in the attribute and in the
    // text, the single one as &#39;.
    html.element("p", {{"title", "\"><script>alert(1)</script>"}}, "<img src=x onerror=alert(1)> & 'quotes'");
    EXPECT_EQ(html.str(),
              "<p title=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">"
              "&lt;img src=x onerror=alert(1)&gt; &amp; &#39;quotes&#39;</p>");
}

TEST(Html, NestsElementsAndLeavesOutAbsentAttributes) {
    Html html;
    // An attribute with no value is dropped, name included. A flag that is true is written with an
    // empty value, and one that is false disappears.
    html.open("label", {{"class", "field"}, {"for", std::nullopt}})
        .empty("input",
               {{"type", "checkbox"}, flagAttribute("checked", true), flagAttribute("disabled", false)})
        .text("Highlighted only")
        .close();
    EXPECT_EQ(html.str(),
              "<label class=\"field\"><input type=\"checkbox\" checked=\"\">Highlighted only</label>");
}

// The attribute matters as well as the scheme: a data image is accepted in src, while a data page
// in href is replaced by "#". Capitals or a tab inside the scheme do not get it through.
TEST(Html, KeepsOnlyAddressesWithASafeScheme) {
    struct Case {
        const char* name;
        const char* url;
        const char* attribute;
        const char* expected;
    };
    const Case cases[] = {
        {"web address kept", "https://example.com/?a=1&b=2", "href", "https://example.com/?a=1&amp;b=2"},
        {"fragment link kept", "#/?date=2026-01-05", "href", "#/?date=2026-01-05"},
        {"mail address kept", "mailto:me@example.com", "href", "mailto:me@example.com"},
        {"relative path kept", "/logo.png", "src", "/logo.png"},
        {"script address replaced", "javascript:alert(1)", "href", "#"},
        {"script address in capitals replaced", "JavaScript:alert(1)", "href", "#"},
        {"script address with a tab inside replaced", "java\tscript:alert(1)", "href", "#"},
        {"data page replaced", "data:text/html,<script>1</script>", "href", "#"},
        {"data image kept for images", "data:image/png;base64,AAAA", "src", "data:image/png;base64,AAAA"},
        {"colon after a path is no scheme", "/a:b", "href", "/a:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Html html;
        if (std::string_view(c.attribute) == "src") {
            html.empty("img", {{"src", c.url}});
            EXPECT_EQ(html.str(), std::string("<img src=\"") + c.expected + "\">");
        } else {
            html.element("a", {{"href", c.url}}, "x");
            EXPECT_EQ(html.str(), std::string("<a href=\"") + c.expected + "\">x</a>");
        }
    }
}

TEST(Html, AppendsOtherFragmentsAndTrustedMarkupAsIs) {
    Html inner;
    inner.element("b", "<bold>");
    Html outer;
    // The inner fragment was escaped when it was built, so append() must not escape it a second
    // time.
    outer.open("p").append(inner).trustedRaw("&nbsp;").close();
    EXPECT_EQ(outer.str(), "<p><b>&lt;bold&gt;</b>&nbsp;</p>");
}

// These are mistakes in the calling code, hence logic_error: a blank in a name, a close() with
// nothing open, and str() while an element is still open.
TEST(Html, RefusesMalformedNamesAndUnbalancedElements) {
    EXPECT_THROW(Html().open("div onclick=x"), std::logic_error);
    EXPECT_THROW(Html().empty("img", {{"onerror=x a", "1"}}), std::logic_error);
    EXPECT_THROW(Html().close(), std::logic_error);
    Html unclosed;
    unclosed.open("div");
    EXPECT_THROW((void)unclosed.str(), std::logic_error);
}

}  // namespace
}  // namespace mirelda::views
