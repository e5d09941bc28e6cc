# The embedded asset table: the runtime lookups (shell_assets), the host tool that packs a folder
# into a table (asset-pack), and the function that runs it during the build
# (tovrin_add_asset_table, cmake/asset_table.cmake).

find_package(PkgConfig REQUIRED)
pkg_check_modules(SHELL_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(SHELL_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(SHELL_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(shell_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/src/assets.cpp)
target_include_directories(shell_assets PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(shell_assets PRIVATE PkgConfig::SHELL_BROTLIDEC)
add_library(shell::assets ALIAS shell_assets)

add_executable(asset-pack ${CMAKE_CURRENT_LIST_DIR}/tools/asset_pack.cpp)
target_link_libraries(asset-pack PRIVATE PkgConfig::SHELL_BROTLIENC PkgConfig::SHELL_SODIUM)

include(${CMAKE_CURRENT_LIST_DIR}/cmake/asset_table.cmake)
