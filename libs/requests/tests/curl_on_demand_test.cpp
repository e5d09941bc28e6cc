// libcurl as the program has it: not in the process until the first call, then every argument
// kind an option or a piece of information takes handed over as libcurl reads it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool libcurl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libcurl") != std::string::npos) return true;
  }
  return false;
}

size_t ignore_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

TEST(CurlOnDemand, LibcurlIsLoadedByTheFirstCallAndEveryArgumentKindReachesIt) {
  ASSERT_FALSE(libcurl_mapped()) << "libcurl was loaded before the program called it";
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  EXPECT_TRUE(libcurl_mapped());

  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  int marker = 0;
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_PRIVATE, &marker), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, ignore_body), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);
  // libcurl checks a long option's range, so a value that went astray shows.
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_SSLVERSION, -1L), CURLE_BAD_FUNCTION_ARGUMENT);
  curl_slist* headers = curl_slist_append(nullptr, "X-Test: 1");
  ASSERT_NE(headers, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), CURLE_OK);

  void* got = nullptr;
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_PRIVATE, &got), CURLE_OK);
  EXPECT_EQ(got, &marker);
  // Port 9 on the loopback refuses; nothing leaves the machine.
  const CURLcode refused = curl_easy_perform(easy);
  EXPECT_EQ(refused, CURLE_COULDNT_CONNECT) << curl_easy_strerror(refused);
  EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);

  CURLU* url = curl_url();
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(curl_url_set(url, CURLUPART_URL, "https://example.test/a/../b?q=1", 0), CURLUE_OK);
  char* path = nullptr;
  ASSERT_EQ(curl_url_get(url, CURLUPART_PATH, &path, 0), CURLUE_OK);
  EXPECT_STREQ(path, "/b");
  curl_free(path);
  curl_url_cleanup(url);
}

}  // namespace
