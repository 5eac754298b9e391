# Segmented, resumable transfers: range planning, answer validation and retry policy. Portable, so the native tree tests and fuzzes them too.
if(NOT TARGET haulcore_resume)
  set(_dir ${CMAKE_SOURCE_DIR}/components/haulcore)
  pd_core_library(haulcore_resume SOURCES
    ${_dir}/segment_planner.cpp
    ${_dir}/resume_validator.cpp
    ${_dir}/resume_retry.cpp)
endif()
