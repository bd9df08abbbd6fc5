# Third-party libraries, as imported targets the rest of the build links by
# role: kestrel::sqlite, kestrel::zlib, kestrel::deflate, kestrel::crypto,
# kestrel::http, kestrel::json, kestrel::asio.
# Linux takes Debian's packages; Windows takes Debian's MinGW zlib and the
# SQLite, libdeflate and GoogleTest that scripts/bootstrap.sh builds into its
# cache.

find_package(Threads REQUIRED)

# An INTERFACE target `name` whose include folder holds only the host's
# /usr/include/<folder>, after checking that <folder>'s marker header is
# there (installed by <package>).
function(kestrel_host_headers name folder marker package)
  if(NOT EXISTS "/usr/include/${marker}")
    message(FATAL_ERROR "${marker} not found: install ${package} (scripts/bootstrap.sh)")
  endif()
  set(include "${CMAKE_BINARY_DIR}/third_party/${folder}-include")
  file(MAKE_DIRECTORY "${include}")
  file(CREATE_LINK "/usr/include/${folder}" "${include}/${folder}" SYMBOLIC)
  add_library(${name} INTERFACE)
  target_include_directories(${name} SYSTEM INTERFACE "${include}")
endfunction()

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

  if(NOT EXISTS "${KESTREL_MINGW_PREFIX}/lib/libdeflate.a")
    message(FATAL_ERROR "libdeflate for MinGW is missing from ${KESTREL_MINGW_PREFIX}: run scripts/bootstrap.sh")
  endif()
  add_library(kestrel_deflate STATIC IMPORTED GLOBAL)
  set_target_properties(kestrel_deflate PROPERTIES
    IMPORTED_LOCATION "${KESTREL_MINGW_PREFIX}/lib/libdeflate.a"
    INTERFACE_INCLUDE_DIRECTORIES "${KESTREL_MINGW_PREFIX}/include")
  add_library(kestrel::deflate ALIAS kestrel_deflate)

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

  # nlohmann-json, Boost.Asio and Boost.Beast are header-only: the cross
  # build takes Debian's headers (nlohmann-json3-dev, libboost1.81-dev),
  # each through a folder that holds nothing but them, so that no other host
  # header can shadow a MinGW one.
  kestrel_host_headers(kestrel_json nlohmann nlohmann/json.hpp nlohmann-json3-dev)
  add_library(kestrel::json ALIAS kestrel_json)
  # Asio runs on Windows Sockets: ws2_32, and mswsock for AcceptEx and friends.
  kestrel_host_headers(kestrel_asio boost boost/beast.hpp libboost1.81-dev)
  target_link_libraries(kestrel_asio INTERFACE ws2_32 mswsock)
  add_library(kestrel::asio ALIAS kestrel_asio)
else()
  find_package(SQLite3 REQUIRED)
  add_library(kestrel::sqlite ALIAS SQLite::SQLite3)
  find_package(ZLIB REQUIRED)
  add_library(kestrel::zlib ALIAS ZLIB::ZLIB)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  add_library(kestrel::deflate ALIAS PkgConfig::LIBDEFLATE)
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
