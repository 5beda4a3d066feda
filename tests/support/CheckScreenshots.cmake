# Run after every GUI test (cmake -DDIR=<folder> -P CheckScreenshots.cmake):
# fails when two pictures of different names in the screenshot folder are the
# same bytes, that is when a test took its picture of something other than
# what its name says (a dialog it did not wait for, a state it never reached).
if(DEFINED ENV{HALVANE_SCREENSHOT_DIR} AND NOT "$ENV{HALVANE_SCREENSHOT_DIR}" STREQUAL "")
  set(DIR "$ENV{HALVANE_SCREENSHOT_DIR}")
endif()
file(GLOB pictures "${DIR}/*.png")
list(SORT pictures)
set(same "")
foreach(picture IN LISTS pictures)
  file(SHA256 "${picture}" hash)
  get_filename_component(name "${picture}" NAME)
  if(DEFINED first_${hash})
    string(APPEND same "\n  ${first_${hash}} and ${name}")
  else()
    set(first_${hash} "${name}")
  endif()
endforeach()
list(LENGTH pictures count)
if(NOT same STREQUAL "")
  message(FATAL_ERROR "Pictures with the same bytes under different names in ${DIR}:${same}\n"
                      "Each test's picture must show the state its name says. A picture left by a test "
                      "that no longer takes it can be deleted (or the whole folder, then run the tests again).")
endif()
message(STATUS "${count} pictures in ${DIR}, no two alike")
