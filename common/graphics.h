// Binding to the skin graphics library RARivaver.dll, loaded from the executable's own folder.
// Lifetime: one process-wide object, made on first use; load() after OLE initialisation, unload()
// on every exit path. Until a load succeeds (and after unload) every function pointer is still
// callable: it points to a stand-in that fails (null handle, nonzero result) and paints nothing,
// so a missing or broken library leaves the skin blank instead of crashing the program.
#pragma once
#include <windows.h>

#include <string>

#include "common/graphics_api.h"
#include "toolkit/handles.h"

namespace om {

class graphics_binding {
  public:
    using set_layered_window_attributes_fn = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);

    graphics_binding() noexcept;
    ~graphics_binding();
    graphics_binding(const graphics_binding&) = delete;
    graphics_binding& operator=(const graphics_binding&) = delete;

    // The library beside the executable. False at once when already loaded; false when the file
    // cannot be loaded or any export is missing (the module then stays loaded until unload()).
    // Otherwise the library is initialised and true results.
    bool load() noexcept;
    // The same with an explicit file: for tools and tests.
    bool load(const std::wstring& dll_path) noexcept;
    // Uninitialises and frees the library; harmless when nothing is loaded.
    void unload() noexcept;
    // Every export was found and the library initialised.
    bool ready() const noexcept { return ready_; }

    OM_InitGraphicLib_fn init_graphic_lib;
    OM_UnInitGraphicLib_fn uninit_graphic_lib;
    OM_LoadBitmapFromFile_fn load_bitmap_from_file;
    OM_ClipSubBindBitmap_fn clip_sub_bind_bitmap;
    OM_AddRefBitmap_fn add_ref_bitmap;
    OM_ReleaseBitmap_fn release_bitmap;
    OM_GetBitmapInfo_fn get_bitmap_info;
    OM_AlphaBlend_fn alpha_blend;
    OM_PaintBitmap_fn paint_bitmap;
    OM_AlphaPaintBitmap_fn alpha_paint_bitmap;
    OM_CreateBitmapList_fn create_bitmap_list;
    OM_AddRefBitmapList_fn add_ref_bitmap_list;
    OM_ReleaseBitmapList_fn release_bitmap_list;
    OM_GetBitmapListCount_fn get_bitmap_list_count;
    OM_GetBitmapBuffer_fn get_bitmap_buffer;
    OM_GetBitmapFromList_fn get_bitmap_from_list;
    OM_CreateHBitmapFromHandle_fn create_hbitmap_from_handle;
    OM_CreateThreeInOneHTexture_fn create_three_in_one_h_texture;
    OM_CreateThreeInOneVTexture_fn create_three_in_one_v_texture;
    OM_CreateFiveInOneHTexture_fn create_five_in_one_h_texture;
    OM_CreateFiveInOneVTexture_fn create_five_in_one_v_texture;
    OM_CreateNineInOneTexture_fn create_nine_in_one_texture;
    OM_UpdateTexture_fn update_texture;
    OM_GetCellBitmapFromTexture_fn get_cell_bitmap_from_texture;
    OM_AddRefTexture_fn add_ref_texture;
    OM_ReleaseTexture_fn release_texture;
    // From USER32.DLL; null when the system lacks it.
    set_layered_window_attributes_fn set_layered_window_attributes;

  private:
    void use_stand_ins() noexcept;

    tk::UniqueModule module_;
    bool ready_ = false;
};

// The process-wide binding.
graphics_binding& graphics() noexcept;

} // namespace om
