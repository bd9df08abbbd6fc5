# Third-party libraries, as imported targets the rest of the build links by
# role: kestrel::sqlite, kestrel::zlib, kestrel::crypto, kestrel::http,
# kestrel::json, kestrel::asio.
# Linux takes Debian's packages; Windows takes Debian's MinGW zlib and the
# SQLite and GoogleTest that scripts/bootstrap.sh builds into its cache.

find_package(Threads REQUIRED)

if(WIN32)
  if(NOT KESTREL_MINGW_PREFIX AND EXISTS "${CMAKE_SOURCE_DIR}/build/mingw-prefix")
    file(STRINGS "${CMAKE_SOURCE_DIR}/build/mingw-prefix" KESTREL_MINGW_PREFIX LIMIT_COUNT 1)
  endif()
  if(NOT KESTREL_MINGW_PREFIX)
    message(FATAL_ERROR "KESTREL_MINGW_PREFIX is not set: run scripts/bootstrap.sh first")
  endif()
  set(KESTREL_MINGW_PREFIX "${KESTREL_MINGW_PREFIX}" CACHE PATH "MinGW builds of SQLite and GoogleTest")
  list(PREPEND CMAKE_FIND_ROOT_PATH "${KESTREL_MINGW_PREFIX}")
  list(PREPEND CMAKE_PREFIX_PATH "${KESTREL_MINGW_PREFIX}")

  add_library(kestrel_sqlite STATIC IMPORTED GLOBAL)
  set_target_properties(kestrel_sqlite PROPERTIES
    IMPORTED_LOCATION "${KESTREL_MINGW_PREFIX}/lib/libsqlite3.a"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTREL_MINGW_PREFIX}/include")
  add_library(kestrel::sqlite ALIAS kestrel_sqlite)

  # zlib goes into the executable: no Windows has a zlib1.dll, so linking
  # the import library (what FindZLIB picks by default) would make a program
  # that Windows refuses to start. Wine hides that: it carries a builtin
  # zlib1.dll. scripts/check-windows-imports.sh guards the result.
  set(ZLIB_USE_STATIC_LIBS ON)
  if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")  # a build tree configured before
    unset(ZLIB_LIBRARY_RELEASE CACHE)
    unset(ZLIB_LIBRARY CACHE)
  endif()
  find_package(ZLIB REQUIRED)
  if(NOT ZLIB_LIBRARY MATCHES "/libz\\.a$")
    message(FATAL_ERROR "the static MinGW zlib (libz.a of libz-mingw-w64-dev) was not found: ${ZLIB_LIBRARY}")
  endif()
  add_library(kestrel::zlib ALIAS ZLIB::ZLIB)

  # CryptoAPI (SHA-256) lives in advapi32; WinHTTP carries every HTTP request.
  add_library(kestrel_crypto INTERFACE)
  target_link_libraries(kestrel_crypto INTERFACE advapi32)
  add_library(kestrel::crypto ALIAS kestrel_crypto)
  add_library(kestrel_http INTERFACE)
  target_link_libraries(kestrel_http INTERFACE winhttp)
  add_library(kestrel::http ALIAS kestrel_http)

  # nlohmann-json is header-only: the cross build takes Debian's headers
  # (nlohmann-json3-dev), through a folder that holds nothing but them so
  # that no other host header can shadow a MinGW one.
  set(kestrel_json_header "/usr/include/nlohmann/json.hpp")
  if(NOT EXISTS "${kestrel_json_header}")
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/bootstrap.sh)")
  endif()
  set(kestrel_json_include "${CMAKE_BINARY_DIR}/third_party/json-include")
  file(MAKE_DIRECTORY "${kestrel_json_include}")
  file(CREATE_LINK /usr/include/nlohmann "${kestrel_json_include}/nlohmann" SYMBOLIC)
  add_library(kestrel_json INTERFACE)
  target_include_directories(kestrel_json SYSTEM INTERFACE "${kestrel_json_include}")
  add_library(kestrel::json ALIAS kestrel_json)

  # Boost.Asio and Boost.Beast, header-only, the same way: Debian's headers
  # (libboost1.81-dev) through a folder that holds only boost/. Asio runs on
  # Windows Sockets: ws2_32, and mswsock for AcceptEx and friends.
  set(kestrel_boost_header "/usr/include/boost/beast.hpp")
  if(NOT EXISTS "${kestrel_boost_header}")
    message(FATAL_ERROR "boost/beast.hpp not found: install libboost1.81-dev (scripts/bootstrap.sh)")
  endif()
  set(kestrel_boost_include "${CMAKE_BINARY_DIR}/third_party/boost-include")
  file(MAKE_DIRECTORY "${kestrel_boost_include}")
  file(CREATE_LINK /usr/include/boost "${kestrel_boost_include}/boost" SYMBOLIC)
  add_library(kestrel_asio INTERFACE)
  target_include_directories(kestrel_asio SYSTEM INTERFACE "${kestrel_boost_include}")
  target_link_libraries(kestrel_asio INTERFACE ws2_32 mswsock)
  add_library(kestrel::asio ALIAS kestrel_asio)
else()
  find_package(SQLite3 REQUIRED)
  add_library(kestrel::sqlite ALIAS SQLite::SQLite3)
  find_package(ZLIB REQUIRED)
  add_library(kestrel::zlib ALIAS ZLIB::ZLIB)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(kestrel::crypto ALIAS OpenSSL::Crypto)
  find_package(CURL REQUIRED)
  add_library(kestrel::http ALIAS CURL::libcurl)
  find_package(nlohmann_json 3 REQUIRED)
  add_library(kestrel::json ALIAS nlohmann_json::nlohmann_json)
  # Header-only: Boost.Asio and Boost.Beast need no Boost library built.
  find_package(Boost 1.81 REQUIRED)
  add_library(kestrel_asio INTERFACE)
  target_link_libraries(kestrel_asio INTERFACE Boost::headers)
  add_library(kestrel::asio ALIAS kestrel_asio)
endif()

# No Asio code of ours needs the deprecated names.
target_compile_definitions(kestrel_asio INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(KESTREL_TSAN)
  # GCC warns that ThreadSanitizer does not model the fences in Asio's
  # handler memory recycling; the handlers' hand-over between threads goes
  # through Asio's mutex-guarded queues, which it does model.
  target_compile_options(kestrel_asio INTERFACE -Wno-tsan)
endif()
