# Run by ctest (cipher_headers_refused_by_*): compiles one header at a time, alone, with the
# compiler, include paths and definitions of a library outside the cipher (FLAGS, written at
# generate time). Every public header must compile so; every header of internal/ must be
# refused, under each name that library could reach it by: the guard's error, or not found (gcc
# and clang word that differently).
# Anything else, a header of internal/ that compiles or fails for another reason, fails here.
#   cmake -DFLAGS=file -DPUBLIC=a.h;b.h -DINTERNAL=c.h;d.h -DWORK=dir -P header_boundary.cmake
include(${FLAGS})
file(MAKE_DIRECTORY ${WORK})
set(flags ${standard})
foreach(dir IN LISTS includes)
  list(APPEND flags -I${dir})
endforeach()
foreach(definition IN LISTS definitions)
  list(APPEND flags -D${definition})
endforeach()

set(failures 0)
function(compile spelling result_var output_var)
  string(MAKE_C_IDENTIFIER "${spelling}" stem)
  file(WRITE ${WORK}/${stem}.cpp "#include \"${spelling}\"\n")
  execute_process(COMMAND ${compiler} ${flags} -fsyntax-only ${WORK}/${stem}.cpp
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

foreach(header IN LISTS PUBLIC)
  compile(cipher/${header} result output)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "public cipher/${header} does not compile on its own here:\n${output}")
  endif()
endforeach()
foreach(header IN LISTS INTERNAL)
  foreach(spelling internal/${header} cipher/internal/${header})
    compile(${spelling} result output)
    if(result EQUAL 0)
      message(SEND_ERROR "${spelling} compiles outside the cipher")
    elseif(NOT output MATCHES "internal to the cipher|No such file or directory|file not found")
      message(SEND_ERROR "${spelling} fails for another reason than its refusal:\n${output}")
    endif()
  endforeach()
endforeach()
list(LENGTH PUBLIC public_count)
list(LENGTH INTERNAL internal_count)
message(STATUS "${public_count} public headers compile, ${internal_count} internal ones are refused")
