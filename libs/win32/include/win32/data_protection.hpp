// Data protection for the current user, and the local memory its results live in.
//
// Linux only: on Windows the same names come from <windows.h> (dpapi.h). The protected form is
// sealed with XChaCha20-Poly1305 under a random 32-byte key of the user, kept in
// `$XDG_CONFIG_HOME/tovrin/protect.key` (else `$HOME/.config/tovrin/protect.key`) with mode
// 0600 in a folder of mode 0700. A key file that is a link, not a regular file, not the user's,
// or open to the group or others is loose: it is never used but replaced by a new key (so what
// it sealed no longer opens), as is a key file not of a key's length; a key folder open to
// others is closed to them (mode 0700)
// before its key is used. The optional entropy is bound as associated data, so data protected with
// one entropy cannot be unprotected with another. A protected blob is the 24-byte nonce followed by
// the sealed bytes and their 16-byte tag; it reads only under the key it was made with, so a blob
// of another user, or one made before the key file was lost, cannot be unprotected.
//
// Only what the stored sign-in calls is provided: no description (szDataDescr and
// ppszDataDescr must be null), no prompt structure, no machine scope; dwFlags may hold only
// CRYPTPROTECT_UI_FORBIDDEN (there are no prompts on Linux). Each of these refusals fails with
// ERROR_NOT_SUPPORTED.
#pragma once

#include "win32/types.hpp"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using PDATA_BLOB = DATA_BLOB*;
static_assert(sizeof(DATA_BLOB) == 16);

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
};

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

using HLOCAL = HANDLE;

// Seals pDataIn into pDataOut->pbData, a buffer of local memory that the caller releases with
// LocalFree. A missing key file is made first (a new random key). Failure: FALSE with
// ERROR_INVALID_PARAMETER (no input or output blob, pvReserved set), ERROR_NOT_SUPPORTED (see
// above), ERROR_INVALID_DATA (a key file of the wrong length), ERROR_PATH_NOT_FOUND (no
// absolute configuration folder), ERROR_ACCESS_DENIED or ERROR_DISK_FULL (the key file cannot
// be made or read, or its folder cannot be kept to the user).
BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                      PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut);

// Opens what CryptProtectData sealed, with the same entropy, into local memory. Makes a key
// only in place of a loose or damaged one. Failure: FALSE with ERROR_INVALID_DATA when the blob was
// changed, cut short, sealed under another key or another entropy, or when there is no key file;
// the parameter errors as for CryptProtectData.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                        PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                        DATA_BLOB* pDataOut);

// Releases local memory the layer handed out: NULL on success (and for NULL). A pointer the
// layer did not hand out, or one already released, is returned as it is, with
// ERROR_INVALID_HANDLE.
HLOCAL LocalFree(HLOCAL hMem);

// Fills the bytes with zeros in a way the compiler does not remove; answers ptr.
PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt);
