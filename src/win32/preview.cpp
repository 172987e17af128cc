// The preview of one file: a window over the main one whose worker reads the file's first
// bytes, shown as text (UTF-8 or GB18030) or, when they are not text, in hex.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "dialog.h"
#include "navigator/messages.h"
#include "navigator/preview.h"
#include "navigator/volume_texts.h"
#include "navigator/window_texts.h"

namespace fernquill::win32 {
namespace {

// Text for a multi-line edit box: its lines end in CR LF.
std::wstring EditText(const std::string& utf8) {
  const std::wstring w = Wide(utf8);
  std::wstring out;
  out.reserve(w.size() + w.size() / 32);
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == L'\n' && (i == 0 || w[i - 1] != L'\r')) out += L'\r';
    out += w[i];
  }
  return out;
}

void ReadForPreview(Preview& p) {
  PreviewData data;
  if (p.given.empty()) {
    data = ReadPreview(*p.engine, p.file.entry, kPreviewBytes, &p.stop);
  } else {
    data.bytes = p.given;
  }
  if (p.stop.load()) return;
  p.cut = data.cut;
  p.read = data.bytes.size();
  if (data.bytes.empty()) {
    p.text = data.status == CopyStatus::kOk ? kPreviewEmpty : kPreviewFailed;
    return;
  }
  // A picture is drawn (what of it was read: a photo cut at the limit shows its upper part, if
  // its decoder gives that); what is neither picture nor text is shown in hex.
  if (DecodePicture(data.bytes, &p.picture)) {
    p.kind = Replace2(Replace1(kPreviewImage, std::to_string(p.picture.width)), std::to_string(p.picture.height));
    return;
  }
  const TextEncoding enc = GuessTextEncoding(data.bytes, data.cut);
  if (enc != TextEncoding::kNotText) {
    p.text = TextAsUtf8(data.bytes, enc);
    p.kind = enc == TextEncoding::kUtf8 ? kPreviewTextUtf8 : kPreviewTextGb18030;
    return;
  }
  p.hex = true;
  p.text = HexDump(data.bytes);
  p.kind = kPreviewHex;
  if (data.bytes.size() > kHexDumpBytes) {
    p.cut = true;
    p.read = kHexDumpBytes;
  }
}

// The line over the text: name, size, that a deleted file shows what a recovery writes, what
// the bytes were taken for, and how much is shown.
std::string PreviewInfo(const Preview& p) {
  std::string info = p.file.name + kPreviewInfoGap + SizeTextOf(p.file.size);
  if (p.file.deleted) info += std::string(kPreviewInfoGap) + kPreviewDeletedNote;
  if (!p.kind.empty()) info += std::string(kPreviewInfoGap) + p.kind;
  if (p.cut) info += std::string(kPreviewInfoGap) + Replace1(kPreviewCut, SizeTextOf(p.read));
  return info;
}

void OnPreviewSize(HWND hwnd, int cx, int cy) {
  HWND info = GetDlgItem(hwnd, IDC_PREVIEW_INFO), text = GetDlgItem(hwnd, IDC_PREVIEW_TEXT),
       close = GetDlgItem(hwnd, IDCANCEL);
  if (info == nullptr || text == nullptr || close == nullptr) return;
  const RECT i = RectIn(info, hwnd), c = RectIn(close, hwnd);
  const int margin = i.left;
  MoveWindow(info, margin, i.top, cx - 2 * margin, Height(i), TRUE);
  MoveWindow(close, cx - margin - Width(c), cy - margin - Height(c), Width(c), Height(c), TRUE);
  const int top = i.bottom + margin / 2;
  MoveWindow(text, margin, top, cx - 2 * margin, cy - margin - Height(c) - margin - top, TRUE);
}

// The picture in the text's place, whole, as large as fits without growing past its own size,
// centred.
void PaintPicture(HWND hwnd, const Preview& p) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  BITMAP bm{};
  GetObjectW(p.bitmap, sizeof bm, &bm);
  const RECT area = RectIn(GetDlgItem(hwnd, IDC_PREVIEW_TEXT), hwnd);
  const int aw = Width(area), ah = Height(area);
  if (bm.bmWidth > 0 && bm.bmHeight > 0 && aw > 0 && ah > 0) {
    double f = std::min(static_cast<double>(aw) / bm.bmWidth, static_cast<double>(ah) / bm.bmHeight);
    if (f > 1) f = 1;
    const int w = std::max(1, static_cast<int>(bm.bmWidth * f)), h = std::max(1, static_cast<int>(bm.bmHeight * f));
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, p.bitmap);
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, area.left + (aw - w) / 2, area.top + (ah - h) / 2, w, h, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  EndPaint(hwnd, &ps);
}

}  // namespace

INT_PTR CALLBACK PreviewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* p = reinterpret_cast<Preview*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      p = reinterpret_cast<Preview*>(lp);
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      p->hwnd = hwnd;
      SetWindowTextW(hwnd, Wide(Replace1(kPreviewTitle, p->file.name)).c_str());
      SetDlgItemTextW(hwnd, IDC_PREVIEW_INFO, Wide(kPreviewReading).c_str());
      SetDlgItemTextW(hwnd, IDCANCEL, Wide(kCloseButton).c_str());
      SendDlgItemMessageW(hwnd, IDC_PREVIEW_TEXT, EM_SETLIMITTEXT, 0, 0);
      RECT client{};
      GetClientRect(hwnd, &client);
      OnPreviewSize(hwnd, client.right, client.bottom);
      p->worker = std::thread([p] {
        ReadForPreview(*p);
        PostMessageW(p->hwnd, kMsgPreviewDone, 0, 0);
      });
      return TRUE;
    }
    case kMsgPreviewDone:
      if (p != nullptr) {
        if (p->worker.joinable()) p->worker.join();
        if (p->hex) {
          p->mono = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
          SendDlgItemMessageW(hwnd, IDC_PREVIEW_TEXT, WM_SETFONT, reinterpret_cast<WPARAM>(p->mono), TRUE);
        }
        if (!p->picture.bgra.empty()) {
          p->bitmap = PictureBitmap(p->picture);
          std::vector<std::uint8_t>().swap(p->picture.bgra);
          // The picture takes the text's place.
          ShowWindow(GetDlgItem(hwnd, IDC_PREVIEW_TEXT), SW_HIDE);
          InvalidateRect(hwnd, nullptr, TRUE);
        } else {
          SetDlgItemTextW(hwnd, IDC_PREVIEW_TEXT, EditText(p->text).c_str());
        }
        SetDlgItemTextW(hwnd, IDC_PREVIEW_INFO, Wide(PreviewInfo(*p)).c_str());
      }
      return TRUE;
    case WM_PAINT:
      if (p != nullptr && p->bitmap != nullptr) {
        PaintPicture(hwnd, *p);
        return TRUE;
      }
      break;
    case WM_SIZE:
      OnPreviewSize(hwnd, LOWORD(lp), HIWORD(lp));
      if (p != nullptr && p->bitmap != nullptr) InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) {
        EndDialog(hwnd, 0);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      // Closed while reading: the read stops within one cluster run.
      if (p != nullptr) {
        p->stop = true;
        if (p->worker.joinable()) p->worker.join();
        if (p->mono != nullptr) DeleteObject(p->mono);
        p->mono = nullptr;
        if (p->bitmap != nullptr) DeleteObject(p->bitmap);
        p->bitmap = nullptr;
      }
      break;
    default: break;
  }
  return FALSE;
}

void ShowPreview(Dialog& d, const ListedEntry& file) {
  // While a scan or a directory open works on the navigator, it is not to be asked.
  if ((Busy(d) && !d.recovering) || !d.nav.loaded()) return;
  Preview p;
  p.file = file;
  p.engine = d.nav.shared_engine();
  DialogBoxParamW(d.instance, MAKEINTRESOURCEW(IDD_PREVIEW), d.hwnd, PreviewProc, reinterpret_cast<LPARAM>(&p));
}

}  // namespace fernquill::win32
