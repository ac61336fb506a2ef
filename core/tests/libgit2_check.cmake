# libgit2 is known only to the files of core/src/version_control itself (no folder below it, no
# other folder is exempt): everything else goes through its typed wrappers and holds the value
# types of version_control/handles.h and opened_objects.h, so the handling of libgit2's errors and
# resources stays in one place and an edit there recompiles only that folder. Outside it, the
# program's sources name nothing of libgit2 (no git_… or GIT_… name, no <git2…>, comments
# included) but the error codes git_failed and git_folder, reach no private handle
# (git::ObjectAccess), and include no header of version_control that brings in <git2.h>: its
# libgit2.h and the headers that include it. Tests may build fixtures with libgit2.
# Run as: cmake -DROOT=<repository root> -P libgit2_check.cmake
cmake_minimum_required(VERSION 3.16)
if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the repository root) is not set")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Files still converting to the wrappers' value types, which may name libgit2 until they do. Each
# marks its include of version_control/libgit2.h "TEMPORARY". Empty when the conversion is done.
set(still_converting
  core/src/authoring/actions.cpp
  core/src/authoring/approve.cpp
  core/src/authoring/draft_list.cpp
  core/src/authoring/drafts.cpp
  core/src/authoring/history.cpp
  core/src/authoring/numbers.cpp
  core/src/authoring/release.cpp
  core/src/authoring/renumber.cpp
  core/src/authoring/review.cpp
  core/src/authoring/save.cpp
  core/src/authoring/start.cpp
  core/src/signing/believed.cpp
  core/src/signing/believed.h
  core/src/sync/draft_table.cpp
  core/src/sync/draft_table.h
  core/src/sync/main_merge.cpp
  core/src/sync/own_commits.cpp
  core/src/sync/own_commits.h
  core/src/sync/push.cpp
  core/src/sync/refused_drafts.cpp
  core/src/sync/restore_main.cpp
  core/src/sync/restore_main.h
  core/src/sync/sync.cpp
  core/src/sync/sync.h
  # version_control/remote.h still answers a clone's advertised references as libgit2 ids (what
  # synchronisation takes), so its includers count as including libgit2 until sync takes git::Id.
  app/src/account_commands/shared_credential.cpp
  app/src/commands/credential_refresh.cpp
  app/src/commands/remote_commands.cpp
  app/src/provider_commands/gitlab.cpp
  app/src/provider_commands/team_token_commands.cpp
  app/src/startup.cpp
  core/src/accounts/join.cpp
  core/src/accounts/offboard.cpp
  # version_control/checkpoint.h goes with the writers' own checkpoints.
  core/src/authoring/assets_ingest.cpp
  core/src/authoring/comments.cpp
  core/src/authoring/governance.cpp
  core/src/sync/main_merge.h
  # The signed-commit writer's tree work, the kept walk the believed state reads, and the export's
  # trust root (an id the believed state still answers in libgit2's type).
  core/src/export/document_export.cpp
  core/src/signing/commits.cpp
  core/src/signing/kept_walk.cpp
  core/src/signing/kept_walk.h
)

set(sources "")
foreach(dir core/src core/modules app/src)
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  list(APPEND sources ${found})
endforeach()

# The internal headers: libgit2.h and every header of the folder that includes it or <git2…>.
set(internal "version_control/libgit2.h")
file(GLOB folder_headers "${ROOT}/core/src/version_control/*.h")
foreach(header ${folder_headers})
  file(STRINGS "${header}" pulls REGEX "#[ \t]*include[ \t]*(<git2|\"version_control/libgit2\\.h\")")
  if(pulls)
    get_filename_component(name "${header}" NAME)
    list(APPEND internal "version_control/${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES internal)
string(REPLACE "." "\\." internal_alternatives "${internal}")
string(REPLACE ";" "|" internal_alternatives "${internal_alternatives}")

set(count 0)
set(offenders "")
set(converted "")
foreach(file ${sources})
  file(RELATIVE_PATH rel "${ROOT}" "${file}")
  if(rel MATCHES "^core/src/version_control/[^/]+$")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  set(found "")
  # Whole words only, as `grep -E '\b(git_[a-z0-9_]+|GIT_[A-Z0-9_]+)\b'` reads them.
  file(STRINGS "${file}" lines REGEX "git_|GIT_|<git2|ObjectAccess")
  foreach(line ${lines})
    string(REGEX MATCHALL "[A-Za-z0-9_]*(git_|GIT_)[A-Za-z0-9_]*" words "${line}")
    foreach(word ${words})
      if(word MATCHES "^(git_[a-z0-9_]+|GIT_[A-Z0-9_]+)$" AND NOT word MATCHES "^git_(failed|folder)$")
        list(APPEND found "${rel}: names ${word}")
      endif()
    endforeach()
    if(line MATCHES "<git2")
      list(APPEND found "${rel}: includes <git2…>")
    endif()
    if(line MATCHES "ObjectAccess")
      list(APPEND found "${rel}: reaches a private handle (git::ObjectAccess)")
    endif()
  endforeach()
  file(STRINGS "${file}" includes REGEX "#[ \t]*include[ \t]*\"(${internal_alternatives})\"")
  foreach(line ${includes})
    string(REGEX MATCH "version_control/[a-z0-9_]+\\.h" header "${line}")
    list(APPEND found "${rel}: includes ${header}, which brings in <git2.h>")
  endforeach()
  list(FIND still_converting "${rel}" listed)
  if(listed GREATER -1)
    if(NOT found)
      list(APPEND converted "${rel}")
    endif()
  elseif(found)
    list(REMOVE_DUPLICATES found)
    list(APPEND offenders ${found})
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found under ${ROOT}")
endif()
if(converted)
  list(JOIN converted "\n  " text)
  message(STATUS "converted, to be taken off still_converting in libgit2_check.cmake:\n  ${text}")
endif()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "libgit2 reached outside core/src/version_control (use its wrappers):\n  ${text}")
endif()
message(STATUS "${count} files outside version_control/, none names libgit2")
