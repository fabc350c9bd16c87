// Viewing a stored file as a user does: Enter or a double click on its row
// opens a viewer showing it from memory; closing the safe closes it.
#include "e2e/E2eTest.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zelbrin::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPictureColour = 0xC81E78;

std::string PngBytes(const std::string& path, int width, int height)
{
    Image image;
    image.area = Rect{0, 0, width, height};
    image.pixels.assign(static_cast<size_t>(width) * height, kPictureColour);
    if (!image.SavePng(path)) throw std::runtime_error("cannot write " + path);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether any file below `folder`, but for the test's own sources, holds
// `needle`.
bool AnyFileHolds(const std::string& folder, const std::string& needle)
{
    for (auto item = fs::recursive_directory_iterator(folder); item != fs::recursive_directory_iterator(); ++item) {
        if (item->path().filename() == "source") item.disable_recursion_pending();
        if (!item->is_regular_file()) continue;
        std::ifstream in(item->path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (bytes.find(needle) != std::string::npos) return true;
    }
    return false;
}

// The bounding box of the pixels of `colour` in `image`.
Rect Extent(const Image& image, uint32_t colour)
{
    int left = image.area.Right(), top = image.area.Bottom(), right = -1, bottom = -1;
    for (int y = image.area.y; y < image.area.Bottom(); ++y)
        for (int x = image.area.x; x < image.area.Right(); ++x)
            if (image.At(x, y) == colour) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? Rect{} : Rect{left, top, right - left + 1, bottom - top + 1};
}

struct ViewE2eTest : E2eTest {
    const std::string safe = Path("view.zbn");
    const std::string text = "first line\nsecond \xE2\x98\x83 line\n";
    WindowId frame = 0;
    MainView view;

    void SetUp() override
    {
        E2eTest::SetUp();
        // Rows by name: notes.txt, pic.png.
        MakeSafe(safe, "pw", {{"notes.txt", text}, {"pic.png", PngBytes(Path("source/pic.png"), 123, 45)}});
        fs::remove(Path("source/pic.png"));
        frame = StartWithSafe(safe, "pw");
        view = WaitListRows(*m_desktop, frame, 2);
    }
};

TEST_F(ViewE2eTest, EnterOnATextFileShowsItsTextAndClosingTheSafeClosesTheViewer)
{
    m_desktop->Click(view.ListRowX(), view.listRows[0].Center());
    m_desktop->Key("Return");
    const WindowId viewer = Await("^notes\\.txt - Zelbrin$");
    // What the viewer's text holds, copied as a user copies it.
    m_desktop->Key("ctrl+a ctrl+c");
    EXPECT_TRUE(Eventually(text, [&] { return m_desktop->ClipboardText(); }));
    EXPECT_FALSE(AnyFileHolds(m_home.path().string(), "second \xE2\x98\x83 line"));

    m_desktop->Activate(frame);
    MenuCommand(frame, "l");  // File > Close ZB
    EXPECT_TRUE(m_desktop->WaitGone(viewer));
}

TEST_F(ViewE2eTest, ADoubleClickOnAPictureShowsItAtItsSize)
{
    m_desktop->DoubleClick(view.ListRowX(), view.listRows[1].Center());
    const WindowId viewer = Await("^pic\\.png - Zelbrin$");
    Rect shown;
    EXPECT_TRUE(WaitUntil([&] {
        shown = Extent(m_desktop->GrabWindow(viewer), kPictureColour);
        return shown.w == 123 && shown.h == 45;
    })) << "drawn "
        << shown.w << " x " << shown.h;
}

}  // namespace
}  // namespace zelbrin::e2e
