// The head of the outcome report: content type, title, the fixed style sheet
// and the tab script. The script is written here in full and loads nothing:
// on load it hides every tab body but the first and marks the first tab
// active; a click on a tab shows its body alone and fades it in. Without
// script every tab body stays visible and the tab links jump to them. The
// script uses no '<' or '&' so that it reads the same as HTML and as XML.
#include <string>

#include "reports/html_text.h"
#include "reports/outcome_report.h"

namespace vt {

namespace {

// Holds the report's style rules and tab script as constant tables and writes them, with the
// title, as one complete head element. irthheader is the entry: it puts out the content type, the
// cleaned title, the rules of STYLE and then the lines of SCRIPT, both in table order. Only the
// title varies between calls, and it is the only text that gets escaped. The script finds its
// parts through the names ul.tabs and tab_content, which the rules use too, so a renamed class has
// to change in both tables and in the page's markup.
constexpr const char* STYLE[] = {
    "body { background: #f0f0f0; margin: 0; padding: 0; font: 100% normal Verdana, Arial, Helvetica, "
    "sans-serif; color: #444; }",
    ".headerleft,.footerleft { float: left; }",
    ".headerright,.footerright { float: right; }",
    ".container { margin: 10px auto; }",
    "ul.tabs { margin: 0; padding: 0; float: left; list-style: none; height: 32px; border-bottom: 1px "
    "solid #999; border-left: 1px solid #999; width: 100%; }",
    "ul.tabs li { float: left; margin: 0; padding: 0; height: 31px; line-height: 31px; border: 1px "
    "solid #999; border-left: none; margin-bottom: -1px; background: #e0e0e0; overflow: hidden; "
    "position: relative; }",
    "ul.tabs li a { text-decoration: none; color: #000; display: block; font-size: 1.2em; padding: 0 "
    "20px; border: 1px solid #fff; outline: none; }",
    "ul.tabs li a:hover { background: #ccc; }",
    "html ul.tabs li.active, html ul.tabs li.active a:hover { background: #fff; border-bottom: 1px "
    "solid #fff; }",
    ".tab_container { border: 1px solid #999; border-top: none; clear: both; float: left; width: "
    "100%; background: #fff; }",
    ".tab_content { padding: 20px; font-size: 1.2em; }",
    ".ers { color: black; }",
    "div.quadrature span { float: left; width: 10em; height: 1em; font-size: 80%; font-family: Lucida "
    "Console, Courier New, Courier; }",
    "p { margin: 0; padding: 0.3em; clear: both; }",
    ".irttitle { font-weight: bold; font-size: large; color: #993366; }",
    ".alt { background-color: #ccffff; }",
    "caption { white-space: nowrap; font-size: 80%; color: blue; }",
    ".patternmatrix { font-size: 80%; }",
    ".meansd { font-size: 60%; }",
    ".multilevel { font-size: 60%; }",
    "table.patternmatrix { border-width: 3px; border-spacing: 2px; border-style: none; border-color: "
    "blue; border-collapse: collapse; text-align: center; }",
    "table.patternmatrix th { border-width: 1px; padding: 1px; border-style: none; border-color: gray; "
    "background-color: rgb(250, 240, 230); }",
    "table.patternmatrix td { border-width: 1px; padding: 1px; border-style: none; border-color: gray; "
    "width: 80px; }",
    ".parestimation { font-size: 80%; }",
    "table.parestimation { border-width: 3px; border-spacing: 2px; border-style: none; border-color: "
    "blue; border-collapse: collapse; text-align: right; }",
    "table.parestimation th { border-width: 1px; padding: 1px; border-style: none; border-color: gray; "
    "background-color: rgb(250, 240, 230); text-align: center; }",
    "table.parestimation td { border-width: 1px; padding: 1px; border-style: none; border-color: gray; "
    "width: 80px; }",
    "table.parestimation tr { text-align: right; }",
};

// The tab script: indent, then text.
struct jsline {
  // Blanks before the line, which only serve the layout of the page source.
  int indent;
  const char* text;
};
// The script stands in the head, before the tabs exist, so its work waits for DOMContentLoaded.
// The element lists are copied into real arrays to make forEach available in older browsers. In
// fadeIn, reading offsetWidth forces a layout with opacity 0; without it the browser could merge
// both opacity changes and show no fade. A click takes the body's id from the link by dropping the
// leading #, so #fit finds the element fit, and preventDefault keeps the page from jumping there.
// A tab whose link matches no element leaves all bodies hidden.
constexpr jsline SCRIPT[] = {
    {2, "<script type=\"text/javascript\">"},
    {4, "document.addEventListener(\"DOMContentLoaded\", function () {"},
    {6, "var tabs = Array.prototype.slice.call(document.querySelectorAll(\"ul.tabs li\"));"},
    {6, "var bodies = Array.prototype.slice.call(document.querySelectorAll(\".tab_content\"));"},
    {6, "function hideAll() {"},
    {8, "bodies.forEach(function (b) { b.style.display = \"none\"; });"},
    {6, "}"},
    {6, "function fadeIn(el) {"},
    {8, "el.style.transition = \"none\";"},
    {8, "el.style.opacity = \"0\";"},
    {8, "el.style.display = \"block\";"},
    {8, "void el.offsetWidth;"},
    {8, "el.style.transition = \"opacity 0.4s\";"},
    {8, "el.style.opacity = \"1\";"},
    {6, "}"},
    {6, "hideAll();"},
    {6, "if (tabs.length) tabs[0].classList.add(\"active\");"},
    {6, "if (bodies.length) bodies[0].style.display = \"block\";"},
    {6, "tabs.forEach(function (li) {"},
    {8, "li.addEventListener(\"click\", function (ev) {"},
    {10, "tabs.forEach(function (t) { t.classList.remove(\"active\"); });"},
    {10, "li.classList.add(\"active\");"},
    {10, "hideAll();"},
    {10, "var a = li.querySelector(\"a\");"},
    {10, "var href = a ? a.getAttribute(\"href\") : \"\";"},
    {10, "var target = href ? document.getElementById(href.replace(/^#/, \"\")) : null;"},
    {10, "if (target) fadeIn(target);"},
    {10, "ev.preventDefault();"},
    {8, "});"},
    {6, "});"},
    {4, "});"},
    {2, "</script>"},
};

// Removes the blanks or null characters that pad a fixed-length text; a text of nothing else comes
// back empty.
std::string trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Writes from the opening to the closing head tag, so the caller supplies what stands before and
// after it.
void irthheader(rpage& out, std::string_view title) {
  out.line(0, "<head>");
  out.line(2, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />");
  // Trimmed before it is escaped, so the padding is judged on the raw characters, and a title with
  // an ampersand or an angle bracket cannot break the markup.
  out.line(2, "<title>" + html_text(trim_right(title)) + "</title>");
  out.line(2, "<style type=\"text/css\">");
  // The rules go out unescaped, so a new rule must not contain text that would end the style
  // element.
  for (const char* rule : STYLE) out.line(4, rule);
  out.line(2, "</style>");
  // The table brings its own script tags, so none are added here.
  for (const auto& l : SCRIPT) out.line(l.indent, l.text);
  out.line(0, "</head>");
}

}  // namespace vt
