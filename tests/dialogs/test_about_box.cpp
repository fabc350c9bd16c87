/*
 * Tests the about box on three levels: parsing the version text, building the info object, and
 * showing the real dialog. The parser and the info builder are called directly, so those tests
 * open no window. The modal test hooks a script into the box, gathers its labels and compares them
 * afterwards. The expected version and year are build constants rather than literals, so a new
 * version needs no edit here.
 */
#include <gtest/gtest.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>

#include "DialogTestSupport.h"
#include "dialogs/AboutBox.h"

namespace zelbrin::test {
namespace {

TEST(AboutBox, VersionIsTheCompiledInFourNumbers)
{
    wxString version;
    ASSERT_TRUE(GetFileVersionText(version));
    EXPECT_EQ(version, ZELBRIN_VERSION_TEXT);
    EXPECT_EQ(version.Freq('.'), 3);

    struct Case {
        const char* text;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {"0.9.0.1", "0.9.0.1"}, {"65535.0.0.65535", "65535.0.0.65535"}, {"01.2.3.4", "1.2.3.4"},
        {"1.2.3", nullptr},     {"1.2.3.4.5", nullptr},                 {"", nullptr},
        {"1..2.3", nullptr},    {"a.b.c.d", nullptr},                   {"65536.0.0.0", nullptr},
        {"-1.0.0.0", nullptr},  {"+1.0.0.0", nullptr},                  {"1.0.0.0 ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset text shows that a refusal leaves the output alone: "1.2.3" must return false
        // with out still "unchanged".
        wxString out = "unchanged";
        EXPECT_EQ(ParseFileVersion(c.text, out), c.expected != nullptr);
        EXPECT_EQ(out, c.expected ? c.expected : "unchanged");
    }
}

// Only facts of the build: its version and year; no made-up address or page.
TEST(AboutBox, InfoHoldsNameVersionDescriptionNoticeAndDeveloper)
{
    const wxAboutDialogInfo info = MakeAboutInfo();
    EXPECT_EQ(info.GetName(), "Zelbrin");
    EXPECT_EQ(info.GetVersion(), ZELBRIN_VERSION_TEXT);

    const wxString description = info.GetDescription();
    EXPECT_TRUE(description.StartsWith("\n")) << "one line break before";
    EXPECT_FALSE(description.StartsWith("\n\n"));
    EXPECT_TRUE(description.EndsWith("\n\n")) << "two line breaks after";
    EXPECT_FALSE(description.EndsWith("\n\n\n"));
    // One break in front and two behind already make three, so this count also proves that the
    // text between them is a single line.
    EXPECT_EQ(description.Freq('\n'), 3);
    EXPECT_NE(description.Find("ZBN"), wxNOT_FOUND);
    EXPECT_NE(description.Find("freeware"), wxNOT_FOUND);

    ASSERT_TRUE(info.HasCopyright());
    EXPECT_EQ(info.GetCopyright().Freq('\n'), 0);
    // The year this program was built, not a fixed one.
    const std::string year = ZELBRIN_BUILD_YEAR;
    // An empty year would be found in any text, so its length is checked before the search.
    ASSERT_EQ(year.size(), 4u);
    EXPECT_NE(info.GetCopyright().Find(year), wxNOT_FOUND) << info.GetCopyright();
    // The loop below indexes the first developer, which needs this check to have passed.
    ASSERT_EQ(info.GetDevelopers().size(), 1u);
    for (const wxString& text : {info.GetCopyright(), info.GetDevelopers()[0], info.GetDescription()})
        EXPECT_EQ(text.Find("example."), wxNOT_FOUND) << text;
    EXPECT_FALSE(info.HasWebSite()) << "the project has no page of its own";

    EXPECT_FALSE(info.HasIcon());
    EXPECT_FALSE(info.HasLicence());
    EXPECT_FALSE(info.HasDocWriters());
    EXPECT_FALSE(info.HasArtists());
    EXPECT_FALSE(info.HasTranslators());
}

TEST(AboutBox, NoVersionLineWhenTheVersionCannotBeRead)
{
    // This reader reports failure, so the version must be left out while the other fields are
    // still filled.
    const wxAboutDialogInfo info = MakeAboutInfo([](wxString&) { return false; });
    EXPECT_FALSE(info.HasVersion());
    EXPECT_EQ(info.GetName(), "Zelbrin");
    EXPECT_TRUE(info.HasCopyright());
}

// Walks the window tree depth first, because the labels may sit in nested panels. For a link it
// takes the URL, not the visible label, so an address hidden behind other words is still found.
void CollectLabels(wxWindow& window, std::vector<std::string>& out)
{
    for (wxWindow* child : window.GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) out.push_back(text->GetLabel().utf8_string());
        if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(child)) out.push_back(link->GetURL().utf8_string());
        CollectLabels(*child, out);
    }
}

// The real box, shown modally and closed with its button.
TEST(AboutBoxModal, ShowAboutBoxShowsTheInfoUntilClosed)
{
    std::vector<std::string> labels;
    // Set up before ShowAboutBox, which returns only once the box has closed. The labels are
    // copied out as strings, so the checks below need no control of the closed box.
    auto script = ModalScript::When<wxGenericAboutDialog>([&labels](wxGenericAboutDialog& box) {
        CollectLabels(box, labels);
        Press(box, wxID_OK);
    });
    ShowAboutBox();
    EXPECT_TRUE(script->ran());
    EXPECT_FALSE(script->leftOpen());
    auto shown = [&labels](const std::string& part) {
        return std::any_of(labels.begin(), labels.end(),
                           [&part](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    // Name and version must stand together in one label with a single space between them.
    EXPECT_TRUE(shown(std::string("Zelbrin ") + ZELBRIN_VERSION_TEXT));
    EXPECT_TRUE(shown("ZBN"));
    EXPECT_TRUE(shown(ZELBRIN_BUILD_YEAR));
    EXPECT_FALSE(shown("example."));
}

}  // namespace
}  // namespace zelbrin::test
