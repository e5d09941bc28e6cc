# Makes the page's node_modules match its package-lock.json, from npm's cache only: the build
# never reaches a registry (scripts/bootstrap does that). The lock's hash is kept in
# node_modules once the install is done, so a changed lock installs again and an unchanged one
# does nothing.
#
#   cmake -DPAGE_DIR=<page folder> -DNPM=<npm> -DSTAMP=<build stamp> -P page_packages.cmake

file(SHA256 "${PAGE_DIR}/package-lock.json" lock_hash)
set(installed_hash "")
if(EXISTS "${PAGE_DIR}/node_modules/.tovrin-lock-sha256")
  file(READ "${PAGE_DIR}/node_modules/.tovrin-lock-sha256" installed_hash)
  string(STRIP "${installed_hash}" installed_hash)
endif()

if(NOT installed_hash STREQUAL lock_hash)
  message(STATUS "Installing the page's npm packages from the npm cache")
  execute_process(
    COMMAND "${NPM}" ci --offline --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${PAGE_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The page's npm packages could not be installed offline; run scripts/bootstrap first.")
  endif()
  file(WRITE "${PAGE_DIR}/node_modules/.tovrin-lock-sha256" "${lock_hash}\n")
endif()

file(TOUCH "${STAMP}")
