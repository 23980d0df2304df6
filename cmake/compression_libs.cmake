# bzip2, LZMA/xz and Zstandard decoders for the entry methods beyond
# Deflate. The DLL compiles them from Debian's source packages (fetched by
# scripts/setup.sh at the versions tested) and links them statically, so it
# still imports system DLLs only; native builds use Debian's -dev packages.
# Target: oxv_compression (an interface library every preset links).
set(OXV_DEPS_DIR /usr/local/src/oxvzip CACHE PATH "Folder of the libraries' Debian sources")
set(OXV_BZIP2_DIR ${OXV_DEPS_DIR}/bzip2-1.0.8 CACHE PATH "bzip2's source folder")
set(OXV_XZ_DIR ${OXV_DEPS_DIR}/xz-utils-5.4.1 CACHE PATH "xz-utils' source folder")
set(OXV_ZSTD_DIR ${OXV_DEPS_DIR}/libzstd-1.5.4+dfsg2 CACHE PATH "libzstd's source folder")

add_library(oxv_compression INTERFACE)

if(WIN32)
  foreach(dir ${OXV_BZIP2_DIR}/bzlib.h ${OXV_XZ_DIR}/src/liblzma/api/lzma.h ${OXV_ZSTD_DIR}/lib/zstd.h)
    if(NOT EXISTS ${dir})
      message(FATAL_ERROR "${dir} is missing: run scripts/setup.sh")
    endif()
  endforeach()

  add_library(oxv_bzip2 STATIC
    ${OXV_BZIP2_DIR}/blocksort.c ${OXV_BZIP2_DIR}/huffman.c ${OXV_BZIP2_DIR}/crctable.c
    ${OXV_BZIP2_DIR}/randtable.c ${OXV_BZIP2_DIR}/compress.c ${OXV_BZIP2_DIR}/decompress.c
    ${OXV_BZIP2_DIR}/bzlib.c)
  # BZ_NO_STDIO: no file functions and no messages on stderr.
  target_compile_definitions(oxv_bzip2 PUBLIC BZ_NO_STDIO)
  target_include_directories(oxv_bzip2 SYSTEM PUBLIC ${OXV_BZIP2_DIR})

  # liblzma without threads: the multithreaded coders and the hardware
  # queries stay out, the single-threaded decoders (LZMA, LZMA2, the
  # branch filters of .xz files) are in.
  file(GLOB OXV_XZ_SOURCES ${OXV_XZ_DIR}/src/liblzma/*/*.c)
  list(FILTER OXV_XZ_SOURCES EXCLUDE REGEX "(_mt|_small|outqueue|hardware_cputhreads|hardware_physmem|tablegen)\\.c$")
  add_library(oxv_lzma STATIC ${OXV_XZ_SOURCES})
  set(xz ${OXV_XZ_DIR}/src)
  target_include_directories(oxv_lzma SYSTEM PRIVATE ${xz}/common ${xz}/liblzma/common ${xz}/liblzma/check
    ${xz}/liblzma/lz ${xz}/liblzma/rangecoder ${xz}/liblzma/lzma ${xz}/liblzma/delta ${xz}/liblzma/simple)
  target_include_directories(oxv_lzma SYSTEM PUBLIC ${xz}/liblzma/api)
  target_compile_definitions(oxv_lzma PUBLIC LZMA_API_STATIC)
  target_compile_definitions(oxv_lzma PRIVATE TUKLIB_SYMBOL_PREFIX=lzma_ HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H
    HAVE_INTTYPES_H SIZEOF_SIZE_T=8 HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
    HAVE_DECODERS HAVE_ENCODERS HAVE_LZIP_DECODER HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4 HAVE_MF_HC3 HAVE_MF_HC4)
  foreach(f ARM ARMTHUMB ARM64 DELTA IA64 LZMA1 LZMA2 POWERPC SPARC X86)
    target_compile_definitions(oxv_lzma PRIVATE HAVE_DECODER_${f} HAVE_ENCODER_${f})
  endforeach()

  file(GLOB OXV_ZSTD_SOURCES ${OXV_ZSTD_DIR}/lib/common/*.c ${OXV_ZSTD_DIR}/lib/decompress/*.c)
  add_library(oxv_zstd STATIC ${OXV_ZSTD_SOURCES})
  # Decoding only, one thread, no legacy frame formats.
  target_compile_definitions(oxv_zstd PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM)
  target_include_directories(oxv_zstd SYSTEM PUBLIC ${OXV_ZSTD_DIR}/lib)

  foreach(lib oxv_bzip2 oxv_lzma oxv_zstd)
    set_target_properties(${lib} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
    target_compile_options(${lib} PRIVATE -O2 -w)
  endforeach()
  target_link_libraries(oxv_compression INTERFACE oxv_bzip2 oxv_lzma oxv_zstd)
else()
  find_package(BZip2 REQUIRED)
  find_package(LibLZMA REQUIRED)
  find_path(OXV_ZSTD_INCLUDE zstd.h REQUIRED)
  find_library(OXV_ZSTD_LIBRARY zstd REQUIRED)
  target_include_directories(oxv_compression INTERFACE ${OXV_ZSTD_INCLUDE})
  target_link_libraries(oxv_compression INTERFACE BZip2::BZip2 LibLZMA::LibLZMA ${OXV_ZSTD_LIBRARY})
endif()

# The LZMA SDK's public-domain C from Debian's 7zip source package: the AES
# block cipher and SHA-1 (portable code, and the processor's AES and SHA
# instructions picked at run time: the hardware routines carry their own
# target attributes, so nothing here asks for more than baseline x86-64) and
# the PPMd variant I decoder. Only the files these need are compiled, by
# every preset's own compiler, so the sanitizer and fuzz builds instrument
# the same code the DLL ships. Target: oxv_lzma_sdk.
set(OXV_LZMA_SDK_DIR ${OXV_DEPS_DIR}/7zip-22.01+really26.01+dfsg/C CACHE PATH "The LZMA SDK's C folder (7zip source)")
if(NOT EXISTS ${OXV_LZMA_SDK_DIR}/Ppmd8Dec.c)
  message(FATAL_ERROR "${OXV_LZMA_SDK_DIR}/Ppmd8Dec.c is missing: run scripts/setup.sh")
endif()
add_library(oxv_lzma_sdk STATIC
  ${OXV_LZMA_SDK_DIR}/Aes.c ${OXV_LZMA_SDK_DIR}/AesOpt.c
  ${OXV_LZMA_SDK_DIR}/Sha1.c ${OXV_LZMA_SDK_DIR}/Sha1Opt.c
  ${OXV_LZMA_SDK_DIR}/Ppmd8.c ${OXV_LZMA_SDK_DIR}/Ppmd8Dec.c
  ${OXV_LZMA_SDK_DIR}/CpuArch.c)
set_target_properties(oxv_lzma_sdk PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
target_compile_options(oxv_lzma_sdk PRIVATE -O2 -w)
target_include_directories(oxv_lzma_sdk SYSTEM PUBLIC ${OXV_LZMA_SDK_DIR})
