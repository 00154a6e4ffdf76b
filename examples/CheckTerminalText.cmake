# What the example programs write to a terminal stays a short line of
# printable text, whatever a template or its data holds:
#   cmake -DCHECKER=... -DHOST=... -DDIR=... -P CheckTerminalText.cmake
# check_templates quotes a misspelt key and an undocumented value of a
# megabyte each in a few dozen characters (and still reports them);
# show_pages writes the controls of a text from the data escaped.
string(ASCII 27 esc)
string(ASCII 7 bel)
string(ASCII 9 tab)
string(ASCII 13 cr)

function(fail what out)
  string(REPLACE "${esc}" "<ESC>" shown "${out}")
  string(REPLACE "${bel}" "<BEL>" shown "${shown}")
  string(SUBSTRING "${shown}" 0 2000 shown)
  message(FATAL_ERROR "${what}:\n${shown}")
endfunction()

# Output with no control character but line breaks, and no line longer than `max`.
function(expect_lines what out max)
  foreach(c "${esc}" "${bel}" "${tab}" "${cr}")
    string(FIND "${out}" "${c}" at)
    if(NOT at EQUAL -1)
      fail("${what} writes a control character" "${out}")
    endif()
  endforeach()
  string(REPLACE ";" "," lines "${out}")
  string(REPLACE "\n" ";" lines "${lines}")
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" n)
    if(n GREATER max)
      fail("${what} writes a line of ${n} characters" "${out}")
    endif()
  endforeach()
endfunction()

file(MAKE_DIRECTORY ${DIR})

# A key and a value of a megabyte, each a slip away from a documented one.
string(REPEAT "x" 1048576 mega)
file(WRITE ${DIR}/long.json
     "{\"aObjects\": [{\"cType\": \"TText\", \"cId\": \"t\", \"nLeft\": 10, \"nTop\": 10,
       \"nWidth\": 50, \"nHeight\": 6, \"cText\": \"'a'\",
       \"nWidht${mega}\": 1, \"cTextAlign\": \"rigth${mega}\"}]}")
execute_process(COMMAND ${CHECKER} ${DIR}/long.json OUTPUT_VARIABLE out ERROR_VARIABLE err)
foreach(finding "\"nWidhtxxx[x]*\\.\\.\\.\" is no key of it"
                "\"cTextAlign\" is \"rigthxxx[x]*\\.\\.\\.\", none of")
  if(NOT out MATCHES "${finding}")
    fail("check_templates does not report the long key or value (${finding})" "${out}")
  endif()
endforeach()
expect_lines("check_templates" "${out}" 400)

# Controls in a text of the data: a window title, a screen cleared, a line of its own.
file(WRITE ${DIR}/controls.json
     "{\"aObjects\": [{\"cType\": \"TText\", \"cId\": \"nombre\", \"nLeft\": 10, \"nTop\": 10,
       \"nWidth\": 50, \"nHeight\": 6, \"cText\": \"CLI.nombre\"}]}")
file(WRITE ${DIR}/controls-data.json
     "{\"DataVar\": {\"CLI\": {\"nombre\": \"Ana\\u001b]0;owned\\u0007\\u001b[2J\\tGil\\r\"}}}")
execute_process(COMMAND ${HOST} ${DIR}/controls.json ${DIR}/controls-data.json
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}" "\"Ana\\x1b]0;owned\\x07\\x1b[2J\\x09Gil\\r\"" at)
if(at EQUAL -1)
  fail("show_pages does not write the controls escaped" "${out}${err}")
endif()
expect_lines("show_pages" "${out}${err}" 400)

# Characters that turn the text after them around, and a backslash that would pass for an
# escape of the host's own: each byte written as \xNN too.
file(WRITE ${DIR}/bidi-data.json
     "{\"DataVar\": {\"CLI\": {\"nombre\": \"\\u202e\\u2066Gil\\\\n\\u200f\"}}}")
execute_process(COMMAND ${HOST} ${DIR}/controls.json ${DIR}/bidi-data.json
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}" "\"\\xe2\\x80\\xae\\xe2\\x81\\xa6Gil\\x5cn\\xe2\\x80\\x8f\"" at)
if(at EQUAL -1)
  fail("show_pages does not write direction marks and backslashes escaped" "${out}${err}")
endif()
