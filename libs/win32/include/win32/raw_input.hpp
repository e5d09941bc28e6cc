// Raw input: the process's registration table, the device list and the input records.
//
// Devices and input come from the process's input driver (chosen once: "evdev", "x11" or
// "none", which gives an empty device list; tests select "sim" through win32::testing). Input of a
// keyboard (usage page 1, usage 6) or a mouse (1, 2) goes as WM_INPUT (wParam RIM_INPUTSINK, lParam
// the HRAWINPUT) to the queue of the thread of the window registered for that usage, and only when
// the registration has RIDEV_INPUTSINK and a target window: no window has the focus on Linux.
// Device arrivals and removals go as WM_INPUT_DEVICE_CHANGE (GIDC_ARRIVAL or GIDC_REMOVAL, lParam
// the device handle) to RIDEV_DEVNOTIFY registrations of the device's usage; registering with
// RIDEV_DEVNOTIFY also announces every device of that usage that is already present, as Windows
// does. A removed device is gone from the list before its notification is posted.
#pragma once

#include "win32/types.hpp"

// One registration per usage for the whole process: a later registration of the same usage, from
// any thread or window, replaces the earlier one. RIDEV_REMOVE (with a null target) removes the
// usage. cbSize must be sizeof(RAWINPUTDEVICE); an entry with RIDEV_REMOVE and a target, or with
// RIDEV_INPUTSINK and no target, fails the whole call with ERROR_INVALID_PARAMETER, a target that
// is no window with ERROR_INVALID_WINDOW_HANDLE; nothing is changed then.
BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize);
// Entries in ascending (usage page, usage) order. A null or too small buffer gives -1 with
// ERROR_INSUFFICIENT_BUFFER and the needed count in *puiNumDevices (with no registration at all:
// 0 and a count of 0).
UINT GetRegisteredRawInputDevices(PRAWINPUTDEVICE pRawInputDevices, PUINT puiNumDevices,
                                  UINT cbSize);
// Devices in arrival order. A null buffer gives 0 and the count; a too small one -1 with
// ERROR_INSUFFICIENT_BUFFER and the count.
UINT GetRawInputDeviceList(PRAWINPUTDEVICELIST pRawInputDeviceList, PUINT puiNumDevices,
                           UINT cbSize);
// Only RIDI_DEVICENAME (ERROR_INVALID_PARAMETER otherwise); *pcbSize counts WCHARs. The needed
// size includes the terminating NUL. A null pData gives 0 with the needed size; a too small size
// -1 with ERROR_INSUFFICIENT_BUFFER and the needed size; success the WCHARs copied, NUL included.
// ERROR_INVALID_HANDLE for a device that is not present.
UINT GetRawInputDeviceInfoW(HANDLE hDevice, UINT uiCommand, LPVOID pData, PUINT pcbSize);
// RID_INPUT copies the whole record (a keyboard record is 40 bytes, a mouse record 48), RID_HEADER
// its 24-byte header. cbSizeHeader must be 24 (ERROR_INVALID_PARAMETER). A null pData gives 0 and
// the size; a too small *pcbSize -1 with ERROR_INSUFFICIENT_BUFFER; a handle that is not a live
// record -1 with ERROR_INVALID_HANDLE. A record stays readable until its receiving thread calls
// GetMessageW again.
UINT GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, PUINT pcbSize,
                     UINT cbSizeHeader);
