# `cmake --install` into a fresh prefix puts the program, its page, and the
# desktop entry and icon named by the application id there, the entry
# starting the installed program.
set(id com.orvanesoft.vendrel-dashboard)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(file bin/tavix share/tavix/web/index.html share/icons/hicolor/scalable/apps/${id}.svg
    share/applications/${id}.desktop)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/${id}.desktop" entry)
foreach(line "Exec=\"${PREFIX}/bin/tavix\"" "Icon=${id}" "Type=Application" "Name=Tavix")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks '${line}':\n${entry}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed with its desktop entry")
