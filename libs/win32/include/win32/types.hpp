// The Windows base types, structures and constants that the capture engine uses, laid out as on
// 64-bit Windows (LLP64: DWORD and LONG are 32 bits, pointers and the *_PTR types 64 bits).
//
// Linux only: on Windows the same names come from <windows.h>. Written from the Windows
// documentation; only what the engine calls is here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

using BOOL = int;
using BOOLEAN = unsigned char;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using ATOM = WORD;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
// Wide strings hold UTF-16 on both systems; on Windows WCHAR is wchar_t.
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PCWSTR = const WCHAR*;
using HRESULT = LONG;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
using LPCSTR = const char*;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using PUINT = UINT*;
using SIZE_T = std::size_t;
using HANDLE = void*;

// Distinct handle types, as Windows declares them with STRICT: never dereferenced.
using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;
using HMODULE = HINSTANCE;
using HMENU = struct HMENU__*;
using HICON = struct HICON__*;
using HCURSOR = HICON;
using HBRUSH = struct HBRUSH__*;
using HRAWINPUT = struct HRAWINPUT__*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using FARPROC = INT_PTR (*)();
using PTIMERAPCROUTINE = void (*)(LPVOID, DWORD, DWORD);

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
  DWORD lPrivate;
};
using LPMSG = MSG*;

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct RAWINPUTDEVICE {
  USHORT usUsagePage;
  USHORT usUsage;
  DWORD dwFlags;
  HWND hwndTarget;
};
using PRAWINPUTDEVICE = RAWINPUTDEVICE*;
using PCRAWINPUTDEVICE = const RAWINPUTDEVICE*;

struct RAWINPUTDEVICELIST {
  HANDLE hDevice;
  DWORD dwType;
};
using PRAWINPUTDEVICELIST = RAWINPUTDEVICELIST*;

struct RAWINPUTHEADER {
  DWORD dwType;
  DWORD dwSize;
  HANDLE hDevice;
  WPARAM wParam;
};

struct RAWMOUSE {
  USHORT usFlags;
  union {
    ULONG ulButtons;
    struct {
      USHORT usButtonFlags;
      USHORT usButtonData;
    };
  };
  ULONG ulRawButtons;
  LONG lLastX;
  LONG lLastY;
  ULONG ulExtraInformation;
};

struct RAWKEYBOARD {
  USHORT MakeCode;
  USHORT Flags;
  USHORT Reserved;
  USHORT VKey;
  UINT Message;
  ULONG ExtraInformation;
};

struct RAWHID {
  DWORD dwSizeHid;
  DWORD dwCount;
  BYTE bRawData[1];
};

struct RAWINPUT {
  RAWINPUTHEADER header;
  union {
    RAWMOUSE mouse;
    RAWKEYBOARD keyboard;
    RAWHID hid;
  } data;
};

static_assert(sizeof(LARGE_INTEGER) == 8);
static_assert(sizeof(MSG) == 48);
static_assert(sizeof(RAWINPUTDEVICE) == 16);
static_assert(sizeof(RAWINPUTDEVICELIST) == 16);
static_assert(sizeof(RAWINPUTHEADER) == 24);
static_assert(sizeof(RAWMOUSE) == 24);
static_assert(sizeof(RAWKEYBOARD) == 16);
static_assert(sizeof(RAWINPUTHEADER) + sizeof(RAWKEYBOARD) == 40);
static_assert(sizeof(RAWINPUT) == 48);

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_INPUT_DEVICE_CHANGE = 0x00FE;
inline constexpr UINT WM_INPUT = 0x00FF;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr int GWLP_USERDATA = -21;
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3));
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// Raw input.
inline constexpr DWORD RIDEV_REMOVE = 0x00000001;
inline constexpr DWORD RIDEV_INPUTSINK = 0x00000100;
inline constexpr DWORD RIDEV_DEVNOTIFY = 0x00002000;
inline constexpr DWORD RIM_TYPEMOUSE = 0;
inline constexpr DWORD RIM_TYPEKEYBOARD = 1;
inline constexpr DWORD RIM_TYPEHID = 2;
inline constexpr WPARAM RIM_INPUT = 0;
inline constexpr WPARAM RIM_INPUTSINK = 1;
inline constexpr UINT RID_INPUT = 0x10000003;
inline constexpr UINT RID_HEADER = 0x10000005;
inline constexpr UINT RIDI_DEVICENAME = 0x20000007;
inline constexpr USHORT RI_KEY_MAKE = 0;
inline constexpr USHORT RI_KEY_BREAK = 1;
inline constexpr USHORT RI_KEY_E0 = 2;
inline constexpr USHORT RI_KEY_E1 = 4;
inline constexpr USHORT RI_MOUSE_LEFT_BUTTON_DOWN = 0x0001;
inline constexpr USHORT RI_MOUSE_LEFT_BUTTON_UP = 0x0002;
inline constexpr USHORT RI_MOUSE_RIGHT_BUTTON_DOWN = 0x0004;
inline constexpr USHORT RI_MOUSE_RIGHT_BUTTON_UP = 0x0008;
inline constexpr USHORT RI_MOUSE_MIDDLE_BUTTON_DOWN = 0x0010;
inline constexpr USHORT RI_MOUSE_MIDDLE_BUTTON_UP = 0x0020;
inline constexpr USHORT RI_MOUSE_BUTTON_4_DOWN = 0x0040;
inline constexpr USHORT RI_MOUSE_BUTTON_4_UP = 0x0080;
inline constexpr USHORT RI_MOUSE_BUTTON_5_DOWN = 0x0100;
inline constexpr USHORT RI_MOUSE_BUTTON_5_UP = 0x0200;
inline constexpr USHORT RI_MOUSE_WHEEL = 0x0400;
inline constexpr USHORT RI_MOUSE_HWHEEL = 0x0800;
inline constexpr USHORT MOUSE_MOVE_RELATIVE = 0x0000;
inline constexpr SHORT WHEEL_DELTA = 120;
inline constexpr WPARAM GIDC_ARRIVAL = 1;
inline constexpr WPARAM GIDC_REMOVAL = 2;

// Files and waiting.
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD CREATE_WAITABLE_TIMER_MANUAL_RESET = 0x00000001;
inline constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
inline constexpr DWORD TIMER_ALL_ACCESS = 0x001F0003;

// Libraries and error modes.
inline constexpr DWORD SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr DWORD SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr DWORD SEM_NOOPENFILEERRORBOX = 0x8000;

// Error texts.
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Error codes the layer sets (Windows' numeric values); FormatMessageW knows each of them.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
