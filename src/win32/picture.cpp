// Pictures for the preview, decoded by the Windows Imaging Component: JPEG, PNG, GIF, BMP and
// TIFF (and whatever codecs the system has besides) to 32-bit BGRA rows, top row first. The
// decoder runs on the preview's worker, in a multithreaded COM apartment of its own.
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <vector>

#include "dialog.h"

namespace fernquill::win32 {
namespace {

template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// The formats we hand to the decoder, by their first bytes: anything else (a text, an archive)
// is not tried, so that no codec of the system is asked to read what it was not made for.
bool LooksLikePicture(std::span<const std::byte> b) {
  const auto starts = [&b](std::initializer_list<unsigned> sig) {
    if (b.size() < sig.size()) return false;
    std::size_t i = 0;
    for (unsigned v : sig)
      if (std::to_integer<unsigned>(b[i++]) != v) return false;
    return true;
  };
  return starts({0xFF, 0xD8, 0xFF}) ||                                  // JPEG
         starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) ||       // PNG
         starts({'G', 'I', 'F', '8'}) ||                                // GIF
         starts({'B', 'M'}) ||                                          // BMP
         starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A});  // TIFF
}

// A picture larger than this is made smaller while it is decoded: the preview shows it fitted
// to its window anyway.
constexpr UINT kLargestSide = 4096;

bool Decode(std::span<const std::byte> bytes, Picture* out) {
  Com<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.out()))))
    return false;
  Com<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<std::byte*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()))))
    return false;
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())))
    return false;
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.out()))) return false;
  UINT w = 0, h = 0;
  if (FAILED(frame->GetSize(&w, &h)) || w == 0 || h == 0) return false;
  IWICBitmapSource* source = frame.p;
  Com<IWICBitmapScaler> scaler;
  if (w > kLargestSide || h > kLargestSide) {
    const double f = static_cast<double>(kLargestSide) / static_cast<double>(w > h ? w : h);
    const UINT sw = w * f < 1 ? 1 : static_cast<UINT>(w * f), sh = h * f < 1 ? 1 : static_cast<UINT>(h * f);
    if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
        FAILED(scaler->Initialize(frame.p, sw, sh, WICBitmapInterpolationModeFant)))
      return false;
    source = scaler.p;
    w = sw;
    h = sh;
  }
  Com<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()))) return false;
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->bgra = std::move(pixels);
  return true;
}

}  // namespace

bool DecodePicture(std::span<const std::byte> bytes, Picture* out) {
  if (!LooksLikePicture(bytes) || bytes.size() > UINT32_MAX) return false;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool ok = false;
  try {
    ok = Decode(bytes, out);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return ok;
}

HBITMAP PictureBitmap(const Picture& picture) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = picture.width;
  bi.bmiHeader.biHeight = -picture.height;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp != nullptr && bits != nullptr) std::memcpy(bits, picture.bgra.data(), picture.bgra.size());
  return bmp;
}

}  // namespace fernquill::win32
