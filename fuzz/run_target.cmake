# Runs one fuzz target: cmake -DPROGRAM=... -DNAME=... -DSEEDS=... -DWORK=... -DRUNS=...
#   [-DDICT=<dictionary>] -P run_target.cmake
#
# Without TAMSEL_FUZZ_SECONDS in the environment (the fuzz tests): the seeds, then mutations from
# a fixed seed, RUNS runs in all, into a corpus folder emptied first, so a run is as long on a slow
# machine as on a fast one. With TAMSEL_FUZZ_SECONDS=<s> (./dev fuzz): that long, adding what it
# finds to WORK/corpus/NAME, which is kept for the next run. The seed folder is only read.
# A crash leaves its input in WORK/artifacts/NAME/ (WORK/test-artifacts/NAME/ for a test).
foreach(variable PROGRAM NAME SEEDS WORK RUNS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_target.cmake needs -D${variable}=...")
  endif()
endforeach()
set(options "")
if(DEFINED DICT)
  list(APPEND options "-dict=${DICT}")
endif()

if(DEFINED ENV{TAMSEL_FUZZ_SECONDS})
  set(corpus "${WORK}/corpus/${NAME}")
  set(artifacts "${WORK}/artifacts/${NAME}/")
  list(APPEND options "-max_total_time=$ENV{TAMSEL_FUZZ_SECONDS}")
else()
  set(corpus "${WORK}/test-corpus/${NAME}")
  set(artifacts "${WORK}/test-artifacts/${NAME}/")
  file(REMOVE_RECURSE "${corpus}" "${artifacts}")
  list(APPEND options "-runs=${RUNS}" "-seed=1")
endif()
file(MAKE_DIRECTORY "${corpus}" "${artifacts}")

if(NOT DEFINED ENV{UBSAN_OPTIONS})
  set(ENV{UBSAN_OPTIONS} "print_stacktrace=1")
endif()
execute_process(
  COMMAND "${PROGRAM}" ${options} -print_final_stats=1 "-artifact_prefix=${artifacts}"
    "${corpus}" "${SEEDS}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  get_filename_component(program "${PROGRAM}" NAME)
  message(FATAL_ERROR "${program} failed (${status}); the input is kept in ${artifacts}")
endif()
