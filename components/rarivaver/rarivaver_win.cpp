// The exports of RARivaver.dll over the portable pixel work (raster.h) and WIC decoding.
#include "components/rarivaver/rarivaver.h"

#include <wincodec.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/rarivaver/raster.h"
#include "components/rarivaver/skin_layout.h"
#include "components/rarivaver/wic_decode_win.h"
#include "toolkit/handles.h"

namespace rarivaver {
namespace {

enum class Kind { kBitmap, kList, kTexture };

// Common base of what the handles point to. A handle is the address of this base part, so kind can
// be read before the derived type is known, and the virtual destructor lets Release delete through
// Object*.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
    // Starts at 1: the creator's own reference, which becomes the caller's when the handle is
    // returned.
    LONG refs = 1; // guarded by g_lock
};

struct Bitmap : Object {
    Bitmap() : Object(Kind::kBitmap) {}
    std::shared_ptr<std::vector<uint8_t>> store; // shared with the bitmaps bound to the same pixels
    // A raw view into store, set after it. The vector must not be resized while a bitmap uses it,
    // or the views of all bitmaps bound to it would dangle.
    Raster raster;
    SkinLayout layout;
};

// Owns one reference to each cell, so a cell the caller has also taken outlives the list: its
// count falls from 2 to 1 when the list goes.
struct List : Object {
    List() : Object(Kind::kList) {}
    ~List() override;
    std::vector<Bitmap*> cells; // one reference each
};

struct Texture : Object {
    Texture() : Object(Kind::kTexture) {}
    ~Texture() override;
    Bitmap* source = nullptr; // one reference
    // Worked out once, when the texture is made, from the source's size and layout; each rendering
    // reuses it.
    TexturePlan plan;
};

// Guards g_live and the reference count of every object. It is not recursive, so no destructor
// that calls Release may run while it is held.
std::mutex g_lock;
// The addresses of the objects that may be used. A handle is looked up here by value before
// anything behind it is read.
std::unordered_set<const Object*> g_live;

// Makes the object reachable by its handle. If the insert throws, object still owns it, and the
// lock is let go before its destructor runs, which for a list or texture takes the lock again
// through Release.
template <class T> T* Register(std::unique_ptr<T> object) {
    std::lock_guard lock(g_lock);
    g_live.insert(object.get());
    return object.release();
}

// A new reference to a live object of that kind, or null.
template <class T> T* Acquire(const void* handle, Kind kind) {
    if (!handle)
        return nullptr;
    std::lock_guard lock(g_lock);
    auto it = g_live.find(static_cast<const Object*>(handle));
    if (it == g_live.end() || (*it)->kind != kind)
        return nullptr;
    Object* object = const_cast<Object*>(*it);
    // Counted under the same lock as the lookup, so another thread cannot bring the object to zero
    // between the two.
    ++object->refs;
    return static_cast<T*>(object);
}

// Drops one reference; the object goes with its last. Returns the count left, -1 when the handle
// names no live object.
LONG Release(const void* handle, Kind kind) {
    if (!handle)
        return -1;
    Object* doomed = nullptr;
    LONG left = 0;
    {
        std::lock_guard lock(g_lock);
        auto it = g_live.find(static_cast<const Object*>(handle));
        if (it == g_live.end() || (*it)->kind != kind)
            return -1;
        Object* object = const_cast<Object*>(*it);
        left = --object->refs;
        if (left == 0) {
            // Taken out of the set in the same locked step that reached zero, so no later Acquire
            // can revive an object about to be deleted.
            g_live.erase(it);
            doomed = object;
        }
    }
    delete doomed; // outside the lock: a list or texture releases what it holds
    return left;
}

// A reference held for the length of one call.
template <class T, Kind K> class Held {
  public:
    // T and K must name the same type, since Acquire checks K and then casts to T. A refused
    // handle leaves object_ null, so test the holder before using ->.
    explicit Held(const void* handle) : object_(Acquire<T>(handle, K)) {}
    ~Held() {
        if (object_)
            Release(static_cast<Object*>(object_), K);
    }
    // A copy would release the one acquired reference twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return object_; }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_;
};
using HeldBitmap = Held<Bitmap, Kind::kBitmap>;
using HeldList = Held<List, Kind::kList>;
using HeldTexture = Held<Texture, Kind::kTexture>;

// Defined down here because it needs Release. It runs with g_lock free, and each call takes the
// lock for itself.
List::~List() {
    for (Bitmap* cell : cells)
        Release(static_cast<Object*>(cell), Kind::kBitmap);
}
Texture::~Texture() {
    if (source)
        Release(static_cast<Object*>(source), Kind::kBitmap);
}

// Goes through Object* so that the handle has the same address that Register put in g_live and
// that Acquire and Release look up.
HOMBITMAP ToHandle(Bitmap* b) {
    return reinterpret_cast<HOMBITMAP>(static_cast<Object*>(b));
}

// Returns a handle with one reference, or null for a refused size. The size is tested before it is
// multiplied, and the vector starts as zeros, which is fully transparent in this pixel format.
HOMBITMAP NewBitmap(int width, int height) {
    if (!SizeAllowed(width, height))
        return nullptr;
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->store = std::make_shared<std::vector<uint8_t>>(size_t(width) * size_t(height) * 4);
    bitmap->raster = Raster{bitmap->store->data(), width, height, ptrdiff_t{width} * 4};
    return ToHandle(Register(std::move(bitmap)));
}

// A bitmap over part of another's pixels.
Bitmap* BindPart(const Bitmap& parent, int x, int y, int w, int h, const SkinLayout& layout) {
    auto part = std::make_unique<Bitmap>();
    // Sharing the store, not the parent object, keeps the pixels alive, so the parent may go
    // first. The rectangle is not checked here: callers pass one that lies inside the parent.
    part->store = parent.store;
    part->raster = parent.raster.Sub(x, y, w, h);
    part->layout = layout;
    return Register(std::move(part));
}

HOMTEXTURE MakeTexture(HOMBITMAP handle, TextureKind kind, bool tile) {
    Bitmap* source = Acquire<Bitmap>(handle, Kind::kBitmap);
    if (!source)
        return nullptr;
    auto texture = std::make_unique<Texture>();
    texture->source = source; // the acquired reference moves into the texture
    // The texture owns the source by now, so if planning or registering throws, its destructor
    // gives the reference back.
    texture->plan = PlanTexture(kind, source->raster.width, source->raster.height, source->layout, tile);
    return reinterpret_cast<HOMTEXTURE>(static_cast<Object*>(Register(std::move(texture))));
}

// A DIB section the size of the target holding the scaled source, blended into the DC.
int Paint(HDC dc, int x, int y, int width, int height, const Bitmap& bitmap, int sx, int sy, int sw, int sh,
          DWORD blend) {
    const Raster& r = bitmap.raster;
    // Compared by subtraction because sx + sw could overflow. In a bitmap 100 wide with sw 40, sx
    // 60 is accepted and 61 refused; a source rectangle that sticks out is an error here, not
    // clipped.
    if (!dc || width <= 0 || height <= 0 || sw <= 0 || sh <= 0 || sx < 0 || sy < 0 || sx > r.width - sw ||
        sy > r.height - sh || !SizeAllowed(width, height)) {
        return E_INVALIDARG;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    tk::UniqueBitmap section(::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!section)
        return E_OUTOFMEMORY;
    // The section's rows need no padding: at 32 bits a pixel, width * 4 is already a multiple of
    // the four bytes a DIB row is aligned to.
    Resample(r.Sub(sx, sy, sw, sh), Raster{static_cast<uint8_t*>(bits), width, height, ptrdiff_t{width} * 4});
    tk::UniqueDc memory(::CreateCompatibleDC(dc));
    if (!memory)
        return E_FAIL;
    // Declared after memory and section, so it is destroyed first; a bitmap should not be deleted
    // while it is still selected into a device context.
    tk::SelectObjectScope selected(memory.get(), section.get());
    BLENDFUNCTION f;
    // The bytes are taken from the lowest up, in the order of BLENDFUNCTION's fields. 0x01FF0000,
    // for example, gives operation 0 (source over), flags 0, constant alpha 255 and format 1
    // (per-pixel alpha).
    f.BlendOp = static_cast<BYTE>(blend & 0xFF);
    f.BlendFlags = static_cast<BYTE>((blend >> 8) & 0xFF);
    f.SourceConstantAlpha = static_cast<BYTE>((blend >> 16) & 0xFF);
    f.AlphaFormat = static_cast<BYTE>((blend >> 24) & 0xFF);
    // Expects colours already multiplied by alpha, which is how the bitmaps hold them. The stretch
    // is done by now, so both rectangles have the same size.
    return ::GdiAlphaBlend(dc, x, y, width, height, memory.get(), 0, 0, width, height, f) ? S_OK : E_FAIL;
}

// Library state: the COM apartment joined by init and the WIC factory.
std::mutex g_init_lock;
int g_init_count = 0;
bool g_com_joined = false;
IWICImagingFactory* g_factory = nullptr;

// Hands out the shared factory with an extra reference that the caller must release, so an uninit
// on another thread cannot free it during use. If creation fails, the result is null and the next
// call tries again.
IWICImagingFactory* Factory() {
    std::lock_guard lock(g_init_lock);
    if (!g_factory) {
        // Without init the caller's thread must have joined COM itself.
        ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&g_factory));
    }
    if (g_factory)
        g_factory->AddRef();
    return g_factory;
}

} // namespace
} // namespace rarivaver

// The exports are C functions over the library's objects above.
using namespace rarivaver;

extern "C" {

// Calls are counted: just the first joins COM and creates the factory, and each init needs its own
// uninit.
int WINAPI OM_InitGraphicLib(int /*flags*/) {
    std::lock_guard lock(g_init_lock);
    if (g_init_count++ > 0)
        return S_OK;
    const HRESULT joined = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, meaning the thread had already joined, counts as success too and must be balanced
    // by CoUninitialize. A thread already in another apartment mode makes the call fail, and then
    // nothing may be undone.
    g_com_joined = SUCCEEDED(joined);
    if (!g_factory) {
        const HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_PPV_ARGS(&g_factory));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

int WINAPI OM_UnInitGraphicLib(void) {
    std::lock_guard lock(g_init_lock);
    if (g_init_count == 0 || --g_init_count > 0)
        return S_OK;
    // The factory has to go before CoUninitialize, after which its code may be unloaded.
    if (g_factory) {
        g_factory->Release();
        g_factory = nullptr;
    }
    // CoUninitialize acts on the calling thread, so the uninit that brings the count to zero must
    // come from the thread that made the first init.
    if (g_com_joined)
        ::CoUninitialize();
    g_com_joined = false;
    return S_OK;
}

HOMBITMAP WINAPI OM_LoadBitmapFromFile(const wchar_t* path, int /*flags*/) {
    if (!path || !*path)
        return nullptr;
    try {
        std::vector<uint8_t> file;
        if (!ReadWholeFile(path, file))
            return nullptr;
        IWICImagingFactory* factory = Factory();
        if (!factory)
            return nullptr;
        Decoded decoded = DecodeImage(factory, file);
        factory->Release();
        if (!decoded.pixels)
            return nullptr;
        auto bitmap = std::make_unique<Bitmap>();
        bitmap->store = std::move(decoded.pixels);
        bitmap->raster =
            Raster{bitmap->store->data(), decoded.width, decoded.height, ptrdiff_t{decoded.width} * 4};
        // Done once, here, since every later step takes the pixels as premultiplied. With alpha
        // 128 a colour of 200 becomes 100; a second pass would darken it to 50.
        PremultiplyInPlace(bitmap->raster);
        // Read from the file bytes because the layout sits in a PNG chunk, which the decoded
        // pixels do not carry.
        bitmap->layout = ReadSkinLayout(file);
        return ToHandle(Register(std::move(bitmap)));
    } catch (...) {
        return nullptr;
    }
}

// Cuts the rectangle down to the bitmap: left -5 and right 10 on a bitmap 8 wide give columns 0 to
// 7. With nothing left the result is null. The part gets an empty layout, as the parent's caps are
// measured from the parent's edges.
HOMBITMAP WINAPI OM_ClipSubBindBitmap(HOMBITMAP handle, const RECT* part) {
    HeldBitmap b(handle);
    if (!b || !part)
        return nullptr;
    const Raster& r = b->raster;
    const LONG left = std::max<LONG>(part->left, 0), top = std::max<LONG>(part->top, 0);
    const LONG right = std::min<LONG>(part->right, r.width), bottom = std::min<LONG>(part->bottom, r.height);
    if (left >= right || top >= bottom)
        return nullptr;
    try {
        return ToHandle(BindPart(*b.get(), left, top, right - left, bottom - top, SkinLayout{}));
    } catch (...) {
        return nullptr;
    }
}

// The acquired reference is kept on purpose, not put in a Held: it is the one the caller now owns.
// The count returned may be out of date at once if other threads use the bitmap.
LONG WINAPI OM_AddRefBitmap(HOMBITMAP handle) {
    Bitmap* b = Acquire<Bitmap>(handle, Kind::kBitmap);
    if (!b)
        return 0;
    std::lock_guard lock(g_lock);
    return b->refs;
}

// The -1 for an unknown handle is raised to 0, so the result does not tell it apart from the last
// release.
LONG WINAPI OM_ReleaseBitmap(HOMBITMAP handle) {
    return std::max<LONG>(0, Release(handle, Kind::kBitmap));
}

int WINAPI OM_GetBitmapInfo(HOMBITMAP handle, OM_BITMAP_INFO* info) {
    if (!info)
        return E_INVALIDARG;
    HeldBitmap b(handle);
    // A refused handle still fills info, with status 1 and no size, so the caller never reads
    // leftover values.
    if (!b) {
        *info = OM_BITMAP_INFO{1, 0, 0, 0};
        return E_INVALIDARG;
    }
    info->status = 0;
    info->width = b->raster.width;
    info->height = b->raster.height;
    info->stride = static_cast<int32_t>(b->raster.stride);
    return S_OK;
}

int WINAPI OM_AlphaBlend(HOMBITMAP target, int x, int y, HOMBITMAP source) {
    HeldBitmap t(target);
    HeldBitmap s(source);
    if (!t || !s)
        return E_INVALIDARG;
    const Raster& tr = t->raster;
    const Raster& sr = s->raster;
    // Clipped to the target; positions may be negative.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Added in 64 bits, since x near the int limit plus the width would overflow. With x -3, a
    // source 10 wide and a target 5 wide, x0 is 0 and x1 is min(7, 5) = 5.
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t{x} + sr.width, tr.width));
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t{y} + sr.height, tr.height));
    // No overlap is success with nothing drawn. Returning here also keeps x0 - x below from
    // overflowing for a very negative x.
    if (x0 >= x1 || y0 >= y1)
        return S_OK;
    // The source starts where clipping cut it: with x -3, x0 - x skips its first 3 columns.
    BlendOver(sr.Sub(x0 - x, y0 - y, x1 - x0, y1 - y0), tr.Sub(x0, y0, x1 - x0, y1 - y0));
    return S_OK;
}

int WINAPI OM_PaintBitmap(HDC dc, HOMBITMAP handle, const RECT* target, const RECT* source) {
    HeldBitmap b(handle);
    if (!b)
        return E_INVALIDARG;
    const RECT whole{0, 0, b->raster.width, b->raster.height};
    const RECT& s = source ? *source : whole;
    // Without a target the source is painted unscaled at the origin. The conditional yields a
    // temporary copy, which the reference keeps alive to the end of the function.
    const RECT& t = target ? *target : RECT{0, 0, s.right - s.left, s.bottom - s.top};
    try {
        return Paint(dc, t.left, t.top, t.right - t.left, t.bottom - t.top, *b.get(), s.left, s.top,
                     s.right - s.left, s.bottom - s.top, OM_BLEND_PER_PIXEL_ALPHA);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

int WINAPI OM_AlphaPaintBitmap(HDC dc, int x, int y, int width, int height, HOMBITMAP handle, int source_x,
                               int source_y, int source_width, int source_height, DWORD blend) {
    HeldBitmap b(handle);
    if (!b)
        return E_INVALIDARG;
    try {
        return Paint(dc, x, y, width, height, *b.get(), source_x, source_y, source_width, source_height,
                     blend);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HOMBITMAPLIST WINAPI OM_CreateBitmapList(HOMBITMAP strip) {
    HeldBitmap b(strip);
    if (!b)
        return nullptr;
    try {
        const Raster& r = b->raster;
        const int count = StripCellCount(r.width, r.height, b->layout);
        // A strip 96 wide with 3 cells gives cells of 32 starting at 0, 32 and 64; count must be
        // at least 1 for the division.
        const int cell_width = r.width / count;
        SkinLayout cell_layout = b->layout;
        // The caps and centre carry over, but the cell count describes the strip; left in place,
        // it would have a cell cut again by the same number.
        cell_layout.cells = 0;
        auto list = std::make_unique<List>();
        // Reserving first means push_back cannot throw and lose a cell that BindPart has just
        // made. If BindPart throws, the list's destructor releases the cells made so far.
        list->cells.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            list->cells.push_back(BindPart(*b.get(), i * cell_width, 0, cell_width, r.height, cell_layout));
        }
        return reinterpret_cast<HOMBITMAPLIST>(static_cast<Object*>(Register(std::move(list))));
    } catch (...) {
        return nullptr;
    }
}

LONG WINAPI OM_AddRefBitmapList(HOMBITMAPLIST handle) {
    List* l = Acquire<List>(handle, Kind::kList);
    if (!l)
        return 0;
    std::lock_guard lock(g_lock);
    return l->refs;
}

LONG WINAPI OM_ReleaseBitmapList(HOMBITMAPLIST handle) {
    return std::max<LONG>(0, Release(handle, Kind::kList));
}

int WINAPI OM_GetBitmapListCount(HOMBITMAPLIST handle) {
    HeldList l(handle);
    return l ? static_cast<int>(l->cells.size()) : 0;
}

void* WINAPI OM_GetBitmapBuffer(HOMBITMAP handle, int x, int y) {
    HeldBitmap b(handle);
    if (!b)
        return nullptr;
    const Raster& r = b->raster;
    if (x < 0 || y < 0 || x >= r.width || y >= r.height)
        return nullptr;
    return r.At(x, y); // the pixels outlive this call: the caller holds a reference
}

HOMBITMAP WINAPI OM_GetBitmapFromList(HOMBITMAPLIST handle, int index) {
    HeldList l(handle);
    if (!l || index < 0 || index >= static_cast<int>(l->cells.size()))
        return nullptr;
    // Takes a second reference for the caller beside the list's own; the list is held meanwhile,
    // so it cannot drop its cells during the lookup.
    Bitmap* cell = Acquire<Bitmap>(static_cast<Object*>(l->cells[static_cast<size_t>(index)]), Kind::kBitmap);
    return cell ? ToHandle(cell) : nullptr;
}

// Makes an independent copy: later changes to either side do not show in the other. The result is
// a plain GDI bitmap outside g_live, so the caller frees it with DeleteObject, not
// OM_ReleaseBitmap.
HBITMAP WINAPI OM_CreateHBitmapFromHandle(HOMBITMAP handle) {
    HeldBitmap b(handle);
    if (!b)
        return nullptr;
    const Raster& r = b->raster;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = r.width;
    info.bmiHeader.biHeight = -r.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section)
        return nullptr;
    // The source may be a part bound to a wider image, whose rows lie further apart than its own
    // width; the copy packs them to width * 4.
    Copy(r, Raster{static_cast<uint8_t*>(bits), r.width, r.height, ptrdiff_t{r.width} * 4});
    return section;
}

// Any middle value other than OM_TEXTURE_TILE means stretching. Exceptions stop here, as in the
// other exports that catch, because they must not cross the C interface.
HOMTEXTURE WINAPI OM_CreateThreeInOneHTexture(HOMBITMAP bitmap, int middle) {
    try {
        return MakeTexture(bitmap, TextureKind::kThreeH, middle == OM_TEXTURE_TILE);
    } catch (...) {
        return nullptr;
    }
}

HOMTEXTURE WINAPI OM_CreateThreeInOneVTexture(HOMBITMAP bitmap, int middle) {
    try {
        return MakeTexture(bitmap, TextureKind::kThreeV, middle == OM_TEXTURE_TILE);
    } catch (...) {
        return nullptr;
    }
}

HOMTEXTURE WINAPI OM_CreateFiveInOneHTexture(HOMBITMAP bitmap) {
    try {
        return MakeTexture(bitmap, TextureKind::kFiveH, false);
    } catch (...) {
        return nullptr;
    }
}

HOMTEXTURE WINAPI OM_CreateFiveInOneVTexture(HOMBITMAP bitmap) {
    try {
        return MakeTexture(bitmap, TextureKind::kFiveV, false);
    } catch (...) {
        return nullptr;
    }
}

HOMTEXTURE WINAPI OM_CreateNineInOneTexture(HOMBITMAP bitmap) {
    try {
        return MakeTexture(bitmap, TextureKind::kNine, false);
    } catch (...) {
        return nullptr;
    }
}

// Each call renders into a new bitmap with pixels of its own. The source is read at that moment,
// so changes made to it show in the next rendering, not in earlier ones.
HOMBITMAP WINAPI OM_UpdateTexture(HOMTEXTURE handle, int width, int height) {
    HeldTexture t(handle);
    if (!t)
        return nullptr;
    try {
        HOMBITMAP result = NewBitmap(width, height);
        if (!result)
            return nullptr;
        HeldBitmap out(result);
        RenderTexture(t->source->raster, t->plan, out->raster);
        return result;
    } catch (...) {
        return nullptr;
    }
}

HOMBITMAP WINAPI OM_GetCellBitmapFromTexture(HOMTEXTURE handle, int index) {
    HeldTexture t(handle);
    if (!t)
        return nullptr;
    try {
        const auto pieces = TexturePieces(t->plan);
        if (index < 0 || index >= static_cast<int>(pieces.size()))
            return nullptr;
        const PieceRect& p = pieces[static_cast<size_t>(index)];
        // A piece may be empty, and there is no bitmap without pixels, so a valid index can still
        // give null.
        if (p.width <= 0 || p.height <= 0)
            return nullptr;
        // Bound to the source's pixels, not to a rendering: writing to the piece changes what
        // OM_UpdateTexture draws from then on.
        return ToHandle(BindPart(*t->source, p.x, p.y, p.width, p.height, SkinLayout{}));
    } catch (...) {
        return nullptr;
    }
}

LONG WINAPI OM_AddRefTexture(HOMTEXTURE handle) {
    Texture* t = Acquire<Texture>(handle, Kind::kTexture);
    if (!t)
        return 0;
    std::lock_guard lock(g_lock);
    return t->refs;
}

// The last release also gives back the texture's reference to its source bitmap, which stays if
// the caller or a list still holds it.
LONG WINAPI OM_ReleaseTexture(HOMTEXTURE handle) {
    return std::max<LONG>(0, Release(handle, Kind::kTexture));
}

} // extern "C"
