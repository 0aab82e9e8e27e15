# How tests start a built tool.  In a cross build with an emulator
# (CMAKE_CROSSCOMPILING_EMULATOR) each tool gets a small launcher script
# that runs it through the emulator, so that a test, or a shell line of a
# test, can start the tool by one path as it would a native one.
set(TOOL_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})

# TOOLS_UNDER_TEST=DIR has the end-to-end tests start the arraystats and
# joinorder in DIR (a release archive's bin/, say) in place of the ones
# this build makes; the tools DIR holds are static, so under an emulator
# they start without the target's libraries (no -L).
set(TOOLS_UNDER_TEST "" CACHE PATH "Folder of the arraystats and joinorder that the end-to-end tests run (empty: this build's)")

# tool_launcher(VAR TARGET): the path by which tests start TARGET.
function(tool_launcher var target)
  if(TOOLS_UNDER_TEST AND target MATCHES "^(arraystats|joinorder)$")
    get_filename_component(file ${TOOLS_UNDER_TEST}/${target} ABSOLUTE)
    if(TOOL_EMULATOR)
      list(GET TOOL_EMULATOR 0 emulator)
      set(script ${CMAKE_BINARY_DIR}/launch/${target})
      file(WRITE ${script} "#!/bin/sh\nexec \"${emulator}\" \"${file}\" \"$@\"\n")
      file(CHMOD ${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
      set(${var} ${script} PARENT_SCOPE)
    else()
      set(${var} ${file} PARENT_SCOPE)
    endif()
    return()
  endif()
  if(TOOL_EMULATOR)
    set(script ${CMAKE_BINARY_DIR}/launch/${target})
    set(${var} ${script} PARENT_SCOPE)
    get_property(made GLOBAL PROPERTY launcher_made_${target})
    if(made)
      return()
    endif()
    set_property(GLOBAL PROPERTY launcher_made_${target} TRUE)
    list(JOIN TOOL_EMULATOR "\" \"" emulator)
    file(GENERATE OUTPUT ${script}
      CONTENT "#!/bin/sh\nexec \"${emulator}\" \"$<TARGET_FILE:${target}>\" \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()
