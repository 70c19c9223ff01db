# Warnings per compiler: GCC and Clang take -Wall -Wextra, MSVC and clang-cl
# /W4; KEST_WERROR makes them errors. The sources hold Chinese texts in UTF-8,
# which MSVC reads in the system's code page unless told otherwise.
# Sets kest_gcc_like for the options that only GCC and Clang know (sanitizers).
set(kest_gcc_like OFF)
if(MSVC)
  add_compile_options(/W4 /utf-8)
  if(KEST_WERROR)
    add_compile_options(/WX)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(kest_gcc_like ON)
  add_compile_options(-Wall -Wextra)
  if(KEST_WERROR)
    add_compile_options(-Werror)
  endif()
endif()
