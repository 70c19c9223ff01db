# Refuses, at configure time, a firmware image the updater could never send:
# shorter than the vector table's 56 bytes, an info block address (the word at
# offset 52) below the application region, or an info block of 17 bytes that
# is not wholly inside the image.
function(kest_check_firmware_image image)
  if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
    message(FATAL_ERROR "KEST_FIRMWARE_IMAGE: no image file at '${image}'")
  endif()
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${image}")
  endif()
  file(SIZE "${image}" n)
  if(n LESS 56)
    message(FATAL_ERROR "KEST_FIRMWARE_IMAGE '${image}' is unusable: ${n} bytes, at least 56 are needed")
  endif()
  file(READ "${image}" word OFFSET 52 LIMIT 4 HEX)
  string(SUBSTRING "${word}" 0 2 b0)
  string(SUBSTRING "${word}" 2 2 b1)
  string(SUBSTRING "${word}" 4 2 b2)
  string(SUBSTRING "${word}" 6 2 b3)
  math(EXPR address "0x${b3}${b2}${b1}${b0}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b "${address} - 0x08004000")
  if(b LESS 0)
    message(FATAL_ERROR "KEST_FIRMWARE_IMAGE '${image}' is unusable: info block address ${address} "
                        "(word at offset 52) lies below the application region 0x08004000")
  endif()
  math(EXPR end "${b} + 17")
  if(end GREATER n)
    message(FATAL_ERROR "KEST_FIRMWARE_IMAGE '${image}' is unusable: info block at offset ${b} "
                        "ends at ${end}, past the image's ${n} bytes")
  endif()
  message(STATUS "Firmware image: ${image} (${n} bytes, info block at offset ${b})")
endfunction()
