# Runs velmora_bench briefly on the cases FILTER matches and checks its CSV:
# at least one case, and every row with timed frames and a time.
#   cmake -DBENCH=velmora_bench -DOUT=dir -DFILTER=regex -P smoke.cmake
file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${BENCH} --quick --no-4k --benchmark_filter=${FILTER} --csv=${OUT}/results.csv
          --table=${OUT}/table.md --summary=${OUT}/summary.md --plot-data=${OUT}/plot.dat
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "velmora_bench failed: ${status}")
endif()

file(STRINGS ${OUT}/results.csv rows)
list(POP_FRONT rows header)
string(REPLACE "," ";" columns "${header}")
list(FIND columns iterations iterations_at)
list(FIND columns ms_best best_at)
list(LENGTH rows count)
if(count EQUAL 0 OR iterations_at LESS 0 OR best_at LESS 0)
  message(FATAL_ERROR "no cases, or no iterations/ms_best column, in results.csv: ${header}")
endif()
foreach(row IN LISTS rows)
  string(REPLACE "," ";" cells "${row}")
  list(GET cells ${iterations_at} iterations)
  list(GET cells ${best_at} best)
  if(NOT iterations GREATER 0 OR NOT best GREATER 0)
    message(FATAL_ERROR "a case without timed frames or time: ${row}")
  endif()
endforeach()
message(STATUS "${count} cases, each with timed frames")
