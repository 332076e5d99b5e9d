# The Windows version resource (the Details page of a file's properties, and
# what GetFileVersionInfo reads): the project's version, one US-English
# Unicode string block.
#
#   velmora_version_resource(<target> <original-filename> <file-description>)
if(WIN32)
  enable_language(RC)
endif()

set(VELMORA_COPYRIGHT "Copyright (c) 2026 The Velmora authors")

function(velmora_version_resource target original_filename file_description)
  if(NOT WIN32)
    return()
  endif()
  set(VELMORA_RC_ORIGINAL_FILENAME "${original_filename}")
  set(VELMORA_RC_FILE_DESCRIPTION "${file_description}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
