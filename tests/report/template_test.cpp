#include <gtest/gtest.h>

#include "report/template.h"

namespace {

using tessaro::tmpl::Template;
using tessaro::tmpl::Value;

std::string render(const std::string& text, const Value& data) {
  auto t = Template::parse(text, {{"trust", [](const Value& v) { return Value::trusted(v.text(), Value::Trust::URL); }}});
  if (!t.ok()) return "parse error: " + *t.error;
  auto out = t.value.execute(data);
  return out.ok() ? out.value : "exec error: " + *out.error;
}

Value one(const std::string& s) { return Value::record().set("X", s); }

struct PlaceCase {
  const char* tmpl;
  const char* value;
  const char* want;
};

TEST(Template, EscapesForThePlace) {
  const PlaceCase cases[] = {
      {"<p>{{.X}}</p>", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"<p title=\"{{.X}}\">", "\"onmouseover=alert(1) x='", "<p title=\"&#34;onmouseover=alert(1) x=&#39;\">"},
      {"<p class='a {{.X}}'>", "b' onclick='x", "<p class='a b&#39; onclick=&#39;x'>"},
      {"<a href=\"{{.X}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{.X}}\">", " JavaScript:alert(1)", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{.X}}\">", "data:text/html;base64,PHNjcmlwdD4=", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{.X}}\">", "vbscript:x", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{.X}}\">", "https://a.test/p?q=1&r=\"2\"", "<a href=\"https://a.test/p?q=1&amp;r=%222%22\">"},
      {"<a href=\"{{.X}}\">", "HTTP://a.test/x y", "<a href=\"HTTP://a.test/x%20y\">"},
      {"<a href=\"{{.X}}\">", "mailto:info@acme.test", "<a href=\"mailto:info@acme.test\">"},
      {"<a href=\"{{.X}}\">", "/relative/path:x", "<a href=\"/relative/path:x\">"},
      {"<img src=\"{{.X}}\">", "data:image/png;base64,AAAA", "<img src=\"#ZgotmplZ\">"},
      {"<img src=\"{{trust .X}}\">", "data:image/png;base64,AAAA", "<img src=\"data:image/png;base64,AAAA\">"},
      {"<style>{{.X}}</style>", "body{color:red}", "<style>ZgotmplZ</style>"},
      {"<title>{{.X}}</title>", "</title><script>", "<title>&lt;/title&gt;&lt;script&gt;</title>"},
  };
  for (auto& c : cases) EXPECT_EQ(render(c.tmpl, one(c.value)), c.want) << c.tmpl << " with " << c.value;
}

TEST(Template, TrustedStyleSheetButNeverOneThatClosesItsElement) {
  Value ok = Value::record().set("X", Value::trusted("b{c:d}", Value::Trust::StyleSheet));
  EXPECT_EQ(render("<style>{{.X}}</style>", ok), "<style>b{c:d}</style>");
  Value bad = Value::record().set("X", Value::trusted("b{}</STYLE><script>", Value::Trust::StyleSheet));
  EXPECT_EQ(render("<style>{{.X}}</style>", bad), "<style>ZgotmplZ</style>");
  // Trusted as a style sheet is not trusted as a URL.
  EXPECT_EQ(render("<a href=\"{{.X}}\">", Value::record().set("X", Value::trusted("javascript:x", Value::Trust::StyleSheet))),
            "<a href=\"#ZgotmplZ\">");
}

TEST(Template, RefusesPlacesItCannotMakeSafe) {
  const char* bad[] = {
      "<p onclick=\"{{.X}}\">",  "<p style=\"{{.X}}\">",   "<script>{{.X}}</script>", "<p title={{.X}}>",
      "<p {{.X}}>",              "<{{.X}}>",               "<!-- {{.X}} -->",         "<p title=\"{{.X}}>",
      "{{if .X}}<a href=\"{{end}}", "{{range .X}}<p title=\"{{end}}", "{{if .X}}<b>{{else}}<i title=\"{{end}}",
      "{{.X}", "{{end}}", "{{if .X}}", "{{nope .X}}", "{{X}}",
  };
  for (const char* t : bad) EXPECT_FALSE(Template::parse(t, {}).ok()) << t;
}

TEST(Template, ConditionsAndLists) {
  Value rows = Value::list();
  rows.push(Value::record().set("N", "a").set("On", Value::boolean(true)));
  rows.push(Value::record().set("N", "b<").set("On", Value::boolean(false)));
  Value d = Value::record().set("Rows", rows).set("Empty", Value::list()).set("T", "top");
  EXPECT_EQ(render("{{range .Rows}}<td class=\"{{if .On}}y{{else}}n{{end}}\">{{.N}}/{{$.T}}</td>{{end}}", d),
            "<td class=\"y\">a/top</td><td class=\"n\">b&lt;/top</td>");
  EXPECT_EQ(render("{{if .Empty}}x{{else}}none{{end}}{{range .Empty}}y{{end}}", d), "none");
  EXPECT_EQ(render("{{.Missing}}", d).rfind("exec error", 0), 0u);
}

}  // namespace
