#include "common/graphics.h"

#include <type_traits>

#include "common/folders.h"

namespace om {
namespace {

// What a call into a library that is not there gives back: no handle, no count, a failure code.
template <class R> R failure() noexcept {
    // LONG is a different type from int, so add-reference and release calls give 0, as handles
    // give null. An int result is -1, and that includes get_bitmap_list_count.
    if constexpr (std::is_same_v<R, int>) {
        return -1;
    } else {
        return R{};
    }
}

template <class F> struct stand_in;
// Takes the signature from the slot's own pointer type. It must match exactly, because under the
// 32-bit standard-call ABI the called function removes the arguments from the stack.
template <class R, class... A> struct stand_in<R(WINAPI*)(A...)> {
    static R WINAPI call(A...) noexcept { return failure<R>(); }
};

template <class F> void bind(F& slot, FARPROC proc) noexcept {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(proc));
}

} // namespace

graphics_binding::graphics_binding() noexcept {
    use_stand_ins();
}

graphics_binding::~graphics_binding() {
    // The process-wide object is destroyed after main returns; the program unloads before that.
    if (module_)
        unload();
}

void graphics_binding::use_stand_ins() noexcept {
    init_graphic_lib = &stand_in<OM_InitGraphicLib_fn>::call;
    uninit_graphic_lib = &stand_in<OM_UnInitGraphicLib_fn>::call;
    load_bitmap_from_file = &stand_in<OM_LoadBitmapFromFile_fn>::call;
    clip_sub_bind_bitmap = &stand_in<OM_ClipSubBindBitmap_fn>::call;
    add_ref_bitmap = &stand_in<OM_AddRefBitmap_fn>::call;
    release_bitmap = &stand_in<OM_ReleaseBitmap_fn>::call;
    get_bitmap_info = &stand_in<OM_GetBitmapInfo_fn>::call;
    alpha_blend = &stand_in<OM_AlphaBlend_fn>::call;
    paint_bitmap = &stand_in<OM_PaintBitmap_fn>::call;
    alpha_paint_bitmap = &stand_in<OM_AlphaPaintBitmap_fn>::call;
    create_bitmap_list = &stand_in<OM_CreateBitmapList_fn>::call;
    add_ref_bitmap_list = &stand_in<OM_AddRefBitmapList_fn>::call;
    release_bitmap_list = &stand_in<OM_ReleaseBitmapList_fn>::call;
    get_bitmap_list_count = &stand_in<OM_GetBitmapListCount_fn>::call;
    get_bitmap_buffer = &stand_in<OM_GetBitmapBuffer_fn>::call;
    get_bitmap_from_list = &stand_in<OM_GetBitmapFromList_fn>::call;
    create_hbitmap_from_handle = &stand_in<OM_CreateHBitmapFromHandle_fn>::call;
    create_three_in_one_h_texture = &stand_in<OM_CreateThreeInOneHTexture_fn>::call;
    create_three_in_one_v_texture = &stand_in<OM_CreateThreeInOneVTexture_fn>::call;
    create_five_in_one_h_texture = &stand_in<OM_CreateFiveInOneHTexture_fn>::call;
    create_five_in_one_v_texture = &stand_in<OM_CreateFiveInOneVTexture_fn>::call;
    create_nine_in_one_texture = &stand_in<OM_CreateNineInOneTexture_fn>::call;
    update_texture = &stand_in<OM_UpdateTexture_fn>::call;
    get_cell_bitmap_from_texture = &stand_in<OM_GetCellBitmapFromTexture_fn>::call;
    add_ref_texture = &stand_in<OM_AddRefTexture_fn>::call;
    release_texture = &stand_in<OM_ReleaseTexture_fn>::call;
    set_layered_window_attributes = nullptr;
}

bool graphics_binding::load() noexcept {
    if (module_)
        return false;
    const std::wstring exe = get_exe_path();
    if (exe.empty())
        return false;
    // The executable's path with "..": its own folder.
    const std::wstring path = combine_path(exe.c_str(), L"..\\RARivaver.dll");
    if (path.empty())
        return false;
    return load(path);
}

bool graphics_binding::load(const std::wstring& dll_path) noexcept {
    if (module_)
        return false;
    // With this flag Windows looks for the DLL's own imports in the DLL's folder; it needs a full
    // path.
    module_.reset(::LoadLibraryExW(dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module_)
        return false;

    // Addresses wait here until all lookups have succeeded, so a failed load leaves the slots as
    // they were. module_ is then still set, and another load returns false until unload() has run.
    FARPROC procs[kGraphicsExportCount];
    for (int i = 0; i < kGraphicsExportCount; ++i) {
        procs[i] = ::GetProcAddress(module_.get(), kGraphicsExportNames[i]);
        if (!procs[i])
            return false; // the module stays loaded until unload()
    }
    HMODULE user32 = ::GetModuleHandleW(L"USER32.DLL");
    FARPROC layered = user32 ? ::GetProcAddress(user32, "SetLayeredWindowAttributes") : nullptr;
    if (!layered)
        return false;

    // The order must follow kGraphicsExportNames: procs[0] is _OM_InitGraphicLib@4 and procs[25]
    // is _OM_ReleaseTexture@4. bind() casts the type away, so a mismatched pair still compiles.
    int i = 0;
    bind(init_graphic_lib, procs[i++]);
    bind(uninit_graphic_lib, procs[i++]);
    bind(load_bitmap_from_file, procs[i++]);
    bind(clip_sub_bind_bitmap, procs[i++]);
    bind(add_ref_bitmap, procs[i++]);
    bind(release_bitmap, procs[i++]);
    bind(get_bitmap_info, procs[i++]);
    bind(alpha_blend, procs[i++]);
    bind(paint_bitmap, procs[i++]);
    bind(alpha_paint_bitmap, procs[i++]);
    bind(create_bitmap_list, procs[i++]);
    bind(add_ref_bitmap_list, procs[i++]);
    bind(release_bitmap_list, procs[i++]);
    bind(get_bitmap_list_count, procs[i++]);
    bind(get_bitmap_buffer, procs[i++]);
    bind(get_bitmap_from_list, procs[i++]);
    bind(create_hbitmap_from_handle, procs[i++]);
    bind(create_three_in_one_h_texture, procs[i++]);
    bind(create_three_in_one_v_texture, procs[i++]);
    bind(create_five_in_one_h_texture, procs[i++]);
    bind(create_five_in_one_v_texture, procs[i++]);
    bind(create_nine_in_one_texture, procs[i++]);
    bind(update_texture, procs[i++]);
    bind(get_cell_bitmap_from_texture, procs[i++]);
    bind(add_ref_texture, procs[i++]);
    bind(release_texture, procs[i++]);
    bind(set_layered_window_attributes, layered);

    init_graphic_lib(0);
    ready_ = true;
    return true;
}

void graphics_binding::unload() noexcept {
    if (!module_)
        return;
    // A load that stopped halfway never called init_graphic_lib, so it skips the matching call.
    if (ready_)
        uninit_graphic_lib();
    ready_ = false;
    // The slots must stop pointing into the DLL before it is unmapped.
    use_stand_ins();
    module_.reset();
}

graphics_binding& graphics() noexcept {
    // Built on the first call, once even when threads race to it.
    static graphics_binding binding;
    return binding;
}

} // namespace om
