// Bytes embedded into the program at build time (see tarvik_embed in cmake/tarvik.cmake).
#pragma once

#include <string_view>

#define TARVIK_EMBEDDED(symbol)                          \
  extern "C" const unsigned char symbol[];               \
  extern "C" const unsigned long symbol##_size;          \
  inline std::string_view symbol##_view() {              \
    return {reinterpret_cast<const char*>(symbol), symbol##_size}; \
  }
