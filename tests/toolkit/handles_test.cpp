// Owners free exactly what they own; guards put back what they changed; fifty windows,
// dialogs and paints leave no handle behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>

#include "toolkit/com.h"
#include "toolkit/dialog.h"
#include "toolkit/handles.h"
#include "toolkit/window.h"
#include "toolkit_test.h"

namespace {

// Checks the owning wrappers for handles, GDI objects and strings, first one by one and then in
// bulk. The first test keeps raw handle values beyond their owners' scopes and asks the system
// whether they still exist. The second creates, paints and destroys a window and a dialog fifty
// times through Painted and Plain, then compares the process's handle counts with those taken
// after a warm-up round.
TEST(Owners, FreeWhatTheyHoldAndMoveOwnership) {
    HANDLE raw_event;
    {
        tk::UniqueHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        raw_event = event.get();
        tk::UniqueHandle moved = std::move(event);
        // Moving must empty the source, or both owners would close the same handle.
        EXPECT_FALSE(event);
        EXPECT_EQ(moved.get(), raw_event);
        DWORD flags;
        EXPECT_TRUE(::GetHandleInformation(raw_event, &flags));
    }
    DWORD flags;
    // The query fails once the handle is closed. It comes before anything else is created, because
    // the system may give the same value to a new handle.
    EXPECT_FALSE(::GetHandleInformation(raw_event, &flags));

    tk::UniqueFile none;
    EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE); // the file owner's empty value
    EXPECT_FALSE(none);

    HGDIOBJ raw_bitmap;
    HDC raw_dc;
    {
        tk::UniqueDc dc(::CreateCompatibleDC(nullptr));
        tk::UniqueBitmap bitmap(::CreateCompatibleBitmap(dc.get(), 8, 8));
        raw_dc = dc.get();
        raw_bitmap = bitmap.get();
        // A memory DC starts with a default bitmap selected; this remembers it to prove that the
        // scope puts it back.
        HGDIOBJ original = ::GetCurrentObject(dc.get(), OBJ_BITMAP);
        {
            tk::SelectObjectScope select(dc.get(), bitmap.get());
            EXPECT_EQ(::GetCurrentObject(dc.get(), OBJ_BITMAP), raw_bitmap);
        }
        // The restore matters for the cleanup too: a bitmap still selected into a DC cannot be
        // deleted, and `bitmap` is destroyed before `dc`.
        EXPECT_EQ(::GetCurrentObject(dc.get(), OBJ_BITMAP), original);
        EXPECT_EQ(::GetObjectType(raw_bitmap), static_cast<DWORD>(OBJ_BITMAP));
    }
    // GetObjectType gives 0 for a handle that no longer names an object.
    EXPECT_EQ(::GetObjectType(raw_bitmap), 0u);
    EXPECT_EQ(::GetObjectType(raw_dc), 0u);

    tk::Bstr text(L"翎速");
    EXPECT_EQ(text.length(), 2u);
    // put() hands out the address for a callee to fill, so an old string left in place would be
    // overwritten and leaked.
    BSTR* slot = text.put(); // frees first
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(text.str(), L"");
}

class Painted : public tk::Window {
  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message != WM_PAINT)
            return tk::kNotHandled;
        // Destruction runs in reverse order: the font is deselected, then font and brush are
        // deleted, and the paint ends last because the others need its DC.
        tk::PaintScope paint(hwnd());
        tk::UniqueBrush brush(::CreateSolidBrush(RGB(200, 10, 10)));
        tk::UniqueFont font(
            ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"宋体"));
        tk::SelectObjectScope select(paint.dc(), font.get());
        RECT r{0, 0, 50, 20};
        ::FillRect(paint.dc(), &r, brush.get());
        ::TextOutW(paint.dc(), 0, 0, L"翎速", 2);
        // Zero is a handled result here, distinct from kNotHandled, which leaves the message to
        // default processing.
        return 0;
    }
};

class Plain : public tk::Dialog {
  public:
    Plain() : tk::Dialog(IDD_TK_TEST) {}
};

TEST(Owners, NoHandleLeftAfterManyWindowsDialogsAndPaints) {
    // Order of the counts: kernel handles, GDI objects, USER objects.
    auto counts = [] {
        DWORD handles = 0;
        ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
        return std::array<DWORD, 3>{handles, ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS),
                                    ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS)};
    };
    // One round first: classes, fonts and caches the system keeps for good.
    auto round = [] {
        // All owners in a round are locals, so everything it creates should be gone when the
        // lambda returns.
        Painted painted;
        HWND h = painted.Create(nullptr, L"paint", WS_POPUP | WS_VISIBLE, 0, RECT{0, 0, 80, 40});
        ::RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Plain dialog;
        dialog.Create(nullptr);
        tk::WindowDc dc(dialog.hwnd());
        dialog.EndDialog(0);
    };
    round();
    // Handles messages still queued from the round, so that both counts are taken from the same
    // settled state.
    tk_test::Pump();
    const auto before = counts();
    for (int i = 0; i < 50; ++i)
        round();
    tk_test::Pump();
    const auto after = counts();
    // Equality is strict: a single handle leaked per round would show as a difference of 50.
    EXPECT_EQ(after[0], before[0]) << "kernel handles";
    // Wine reports 0 for the GDI and USER counts; on Windows they are compared for real.
    EXPECT_EQ(after[1], before[1]) << "GDI objects";
    EXPECT_EQ(after[2], before[2]) << "USER objects";
}

} // namespace
