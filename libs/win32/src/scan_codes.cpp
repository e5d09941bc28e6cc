#include "scan_codes.hpp"

#include <linux/input-event-codes.h>

#include <array>

namespace win32::detail {
namespace {

// A PC keyboard sends scan code set 2; its controller translates that to set 1, which is what
// Windows reports; the kernel's AT keyboard driver maps every set-2 code back to the key it
// reports. So the set-1 form of a kernel key is found by following that path backwards: the
// key's set-2 code, then the controller's translation of it.

struct Set2Key {
  USHORT code = 0;
  unsigned key = KEY_RESERVED;
};

// The kernel's set-2 keymap, in its order: the plain codes, then those after E0. Where it gives a
// key several codes, the first is the one the key sends alone: F13 to F15 have second codes from
// older keyboards, Print Screen's plain code (7F) comes with Alt held, and Pause is listed as
// E0 77 (the tail of its E1 sequence, read as if E0 came first) and as Ctrl+Break (E0 7E). The
// halves of the fake shifts around prefixed keys (E0 12, E0 59) give no key, and the two plain
// codes above 7F are second codes of F7 and Print Screen.
// clang-format off
constexpr auto kPlainKeys = std::to_array<Set2Key>({
    {0x01, KEY_F9},               {0x02, KEY_F7},         {0x03, KEY_F5},
    {0x04, KEY_F3},               {0x05, KEY_F1},         {0x06, KEY_F2},
    {0x07, KEY_F12},              {0x08, KEY_F13},        {0x09, KEY_F10},
    {0x0A, KEY_F8},               {0x0B, KEY_F6},         {0x0C, KEY_F4},
    {0x0D, KEY_TAB},              {0x0E, KEY_GRAVE},      {0x0F, KEY_KPEQUAL},
    {0x10, KEY_F14},              {0x11, KEY_LEFTALT},    {0x12, KEY_LEFTSHIFT},
    {0x13, KEY_KATAKANAHIRAGANA}, {0x14, KEY_LEFTCTRL},   {0x15, KEY_Q},
    {0x16, KEY_1},                {0x18, KEY_F15},        {0x1A, KEY_Z},
    {0x1B, KEY_S},                {0x1C, KEY_A},          {0x1D, KEY_W},
    {0x1E, KEY_2},                {0x20, KEY_F16},        {0x21, KEY_C},
    {0x22, KEY_X},                {0x23, KEY_D},          {0x24, KEY_E},
    {0x25, KEY_4},                {0x26, KEY_3},          {0x27, KEY_KPJPCOMMA},
    {0x28, KEY_F17},              {0x29, KEY_SPACE},      {0x2A, KEY_V},
    {0x2B, KEY_F},                {0x2C, KEY_T},          {0x2D, KEY_R},
    {0x2E, KEY_5},                {0x2F, KEY_F13},        {0x30, KEY_F18},
    {0x31, KEY_N},                {0x32, KEY_B},          {0x33, KEY_H},
    {0x34, KEY_G},                {0x35, KEY_Y},          {0x36, KEY_6},
    {0x37, KEY_F14},              {0x38, KEY_F19},        {0x3A, KEY_M},
    {0x3B, KEY_J},                {0x3C, KEY_U},          {0x3D, KEY_7},
    {0x3E, KEY_8},                {0x3F, KEY_F15},        {0x40, KEY_F20},
    {0x41, KEY_COMMA},            {0x42, KEY_K},          {0x43, KEY_I},
    {0x44, KEY_O},                {0x45, KEY_0},          {0x46, KEY_9},
    {0x48, KEY_F21},              {0x49, KEY_DOT},        {0x4A, KEY_SLASH},
    {0x4B, KEY_L},                {0x4C, KEY_SEMICOLON},  {0x4D, KEY_P},
    {0x4E, KEY_MINUS},            {0x50, KEY_F22},        {0x51, KEY_RO},
    {0x52, KEY_APOSTROPHE},       {0x54, KEY_LEFTBRACE},  {0x55, KEY_EQUAL},
    {0x57, KEY_F23},              {0x58, KEY_CAPSLOCK},   {0x59, KEY_RIGHTSHIFT},
    {0x5A, KEY_ENTER},            {0x5B, KEY_RIGHTBRACE}, {0x5D, KEY_BACKSLASH},
    {0x5F, KEY_F24},              {0x61, KEY_102ND},      {0x62, KEY_HIRAGANA},
    {0x63, KEY_KATAKANA},         {0x64, KEY_HENKAN},     {0x66, KEY_BACKSPACE},
    {0x67, KEY_MUHENKAN},         {0x69, KEY_KP1},        {0x6A, KEY_YEN},
    {0x6B, KEY_KP4},              {0x6C, KEY_KP7},        {0x6D, KEY_KPCOMMA},
    {0x70, KEY_KP0},              {0x71, KEY_KPDOT},      {0x72, KEY_KP2},
    {0x73, KEY_KP5},              {0x74, KEY_KP6},        {0x75, KEY_KP8},
    {0x76, KEY_ESC},              {0x77, KEY_NUMLOCK},    {0x78, KEY_F11},
    {0x79, KEY_KPPLUS},           {0x7A, KEY_KP3},        {0x7B, KEY_KPMINUS},
    {0x7C, KEY_KPASTERISK},       {0x7D, KEY_KP9},        {0x7E, KEY_SCROLLLOCK},
    {0x7F, KEY_SYSRQ},
});
// clang-format on

constexpr auto kExtendedKeys = std::to_array<Set2Key>({
    {0x10, KEY_SEARCH},    {0x11, KEY_RIGHTALT},  {0x14, KEY_RIGHTCTRL}, {0x15, KEY_PREVIOUSSONG},
    {0x18, KEY_BOOKMARKS}, {0x1F, KEY_LEFTMETA},  {0x20, KEY_REFRESH},   {0x21, KEY_VOLUMEDOWN},
    {0x23, KEY_MUTE},      {0x27, KEY_RIGHTMETA}, {0x28, KEY_STOP},      {0x2B, KEY_CALC},
    {0x2F, KEY_COMPOSE},   {0x30, KEY_FORWARD},   {0x32, KEY_VOLUMEUP},  {0x34, KEY_PLAYPAUSE},
    {0x37, KEY_POWER},     {0x38, KEY_BACK},      {0x3A, KEY_HOMEPAGE},  {0x3B, KEY_STOPCD},
    {0x3F, KEY_SLEEP},     {0x40, KEY_COMPUTER},  {0x48, KEY_MAIL},      {0x4A, KEY_KPSLASH},
    {0x4D, KEY_NEXTSONG},  {0x50, KEY_MEDIA},     {0x5A, KEY_KPENTER},   {0x5E, KEY_WAKEUP},
    {0x69, KEY_END},       {0x6B, KEY_LEFT},      {0x6C, KEY_HOME},      {0x6F, KEY_MACRO},
    {0x70, KEY_INSERT},    {0x71, KEY_DELETE},    {0x72, KEY_DOWN},      {0x73, KEY_MACRO},
    {0x74, KEY_RIGHT},     {0x75, KEY_UP},        {0x77, KEY_PAUSE},     {0x79, KEY_KPPLUSMINUS},
    {0x7A, KEY_PAGEDOWN},  {0x7C, KEY_SYSRQ},     {0x7D, KEY_PAGEUP},    {0x7E, KEY_PAUSE},
});

// The keyboard controller's translation of set-2 codes 00 to 7F into set 1.
constexpr std::array<USHORT, 0x80> kSet1OfSet2{{
    0x00, 0x43, 0x41, 0x3F, 0x3D, 0x3B, 0x3C, 0x58, 0x64, 0x44, 0x42, 0x40, 0x3E, 0x0F, 0x29, 0x59,
    0x65, 0x38, 0x2A, 0x70, 0x1D, 0x10, 0x02, 0x5A, 0x66, 0x71, 0x2C, 0x1F, 0x1E, 0x11, 0x03, 0x5B,
    0x67, 0x2E, 0x2D, 0x20, 0x12, 0x05, 0x04, 0x5C, 0x68, 0x39, 0x2F, 0x21, 0x14, 0x13, 0x06, 0x5D,
    0x69, 0x31, 0x30, 0x23, 0x22, 0x15, 0x07, 0x5E, 0x6A, 0x72, 0x32, 0x24, 0x16, 0x08, 0x09, 0x5F,
    0x6B, 0x33, 0x25, 0x17, 0x18, 0x0B, 0x0A, 0x60, 0x6C, 0x34, 0x35, 0x26, 0x27, 0x19, 0x0C, 0x61,
    0x6D, 0x73, 0x28, 0x74, 0x1A, 0x0D, 0x62, 0x6E, 0x3A, 0x36, 0x1C, 0x1B, 0x75, 0x2B, 0x63, 0x76,
    0x55, 0x56, 0x77, 0x78, 0x79, 0x7A, 0x0E, 0x7B, 0x7C, 0x4F, 0x7D, 0x4B, 0x47, 0x7E, 0x7F, 0x6F,
    0x52, 0x53, 0x50, 0x4C, 0x4D, 0x48, 0x01, 0x45, 0x57, 0x4E, 0x51, 0x4A, 0x37, 0x49, 0x46, 0x54,
}};

// Keys the table above does not give as a Windows keyboard reports them:
// - Print Screen alone sends E0 37 (its plain code is listed first, but needs Alt).
// - Pause sends E1 1D 45; raw input reports it with its first code and the E1 prefix.
// - The Korean Hangul and Hanja keys send one byte each, F2 and F1, outside the keymap; the
//   make code is that byte without the bit that marks a break.
struct FixedKey {
  unsigned key;
  ScanCode scan;
};
constexpr std::array<FixedKey, 4> kFixedKeys{{
    {KEY_SYSRQ, {0x37, RI_KEY_E0}},
    {KEY_PAUSE, {0x1D, RI_KEY_E1}},
    {KEY_HANGEUL, {0x72, 0}},
    {KEY_HANJA, {0x71, 0}},
}};

// Keyboard keys are numbered below this; the kernel numbers buttons from here on.
constexpr unsigned kKeyCodes = BTN_MISC;

// Indexed by kernel key; a make code of 0 is a key without a set-1 form.
using Set1Table = std::array<ScanCode, kKeyCodes>;

constexpr void take_in(Set1Table& table, const Set2Key& entry, USHORT prefix) {
  ScanCode& scan = table[entry.key];
  if (scan.make_code != 0) return;  // the key's first code wins
  scan = {kSet1OfSet2[entry.code], prefix};
}

constexpr Set1Table build_set1_table() {
  Set1Table table{};
  for (const FixedKey& fixed : kFixedKeys) table[fixed.key] = fixed.scan;
  for (const Set2Key& entry : kPlainKeys) take_in(table, entry, 0);
  for (const Set2Key& entry : kExtendedKeys) take_in(table, entry, RI_KEY_E0);
  return table;
}

constexpr Set1Table kSet1Table = build_set1_table();

}  // namespace

std::optional<ScanCode> scan_code_of_key(unsigned kernel_code) {
  if (kernel_code >= kKeyCodes || kSet1Table[kernel_code].make_code == 0) return std::nullopt;
  return kSet1Table[kernel_code];
}

}  // namespace win32::detail
