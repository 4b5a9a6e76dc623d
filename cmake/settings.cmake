# Addresses of the maker's servers and the public keys that check what is
# downloaded from them. They are fixed at build time on purpose: there is no
# run-time way to replace a verification key.
set(TESSARO_WEBSITE "https://tessaro.quillmark.example" CACHE STRING
    "maker's website, printed by the manual and linked from the report")
set(TESSARO_BUNDLE_URL_DEFAULT "https://dl.quillmark.example/tessaro/roots.json.gz" CACHE STRING
    "default address of the signed root bundle (TESSARO_BUNDLE_URL overrides it)")
set(TESSARO_BUNDLE_KEY "" CACHE STRING
    "Ed25519 public key (44-character standard base64) that signs the root bundle; empty = cmake/bundle-key.pub")
set(TESSARO_UPDATE_BASE "https://dl.quillmark.example/strumenti/" CACHE STRING
    "default download base of the self-update, ending in / (QUILLMARK_REPO_BASE overrides it)")
set(TESSARO_RELEASE_KEY_FILE "${CMAKE_SOURCE_DIR}/cmake/release-key.asc" CACHE FILEPATH
    "armoured OpenPGP public key block that signs release assets")
set(TESSARO_CT_BASE_URL "https://api.certspotter.com" CACHE STRING
    "Cert Spotter API base URL (TESSARO_CT_BASE_URL overrides it, for tests and mirrors)")
set(TESSARO_CT_SEARCH_HOST "crt.sh" CACHE STRING
    "host of the public certificate search site the report links to")

if(TESSARO_BUNDLE_KEY STREQUAL "")
  file(READ "${CMAKE_SOURCE_DIR}/cmake/bundle-key.pub" TESSARO_BUNDLE_KEY_VALUE)
  string(STRIP "${TESSARO_BUNDLE_KEY_VALUE}" TESSARO_BUNDLE_KEY_VALUE)
else()
  set(TESSARO_BUNDLE_KEY_VALUE "${TESSARO_BUNDLE_KEY}")
endif()
if(EXISTS "${TESSARO_RELEASE_KEY_FILE}")
  file(READ "${TESSARO_RELEASE_KEY_FILE}" TESSARO_RELEASE_KEY_VALUE)
else()
  set(TESSARO_RELEASE_KEY_VALUE "")
endif()
