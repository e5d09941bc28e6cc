// A small shared library for the LoadLibraryExW and GetProcAddress tests.
extern "C" int tovrin_test_answer() {
  return 42;
}
