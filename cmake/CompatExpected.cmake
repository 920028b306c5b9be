# Clang 14 cannot use the <expected> of libstdc++ 12: the header asks for
# __cpp_concepts >= 202002L, and its special members come in pairs (a
# defaulted trivial one and a constrained non-trivial one) that clang picks
# between only from version 16 on. When the check below fails, a copy of the
# installed header is made in the build tree without the trivial variants and
# without the concepts guard, and put ahead of the standard headers. The
# result behaves the same; it merely never has trivial special members.
# Included for every clang build; it adds to the target halvane_deps.

include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles([=[
#include <expected>
#include <string>
std::expected<int, std::string> half(int n) {
  if (n % 2 != 0) return std::unexpected<std::string>("odd");
  return n / 2;
}
int main() { return half(4).value() == 2 ? 0 : 1; }
]=] HALVANE_STD_EXPECTED_WORKS)
unset(CMAKE_REQUIRED_FLAGS)

if(NOT HALVANE_STD_EXPECTED_WORKS)
  find_file(HALVANE_LIBSTDCXX_EXPECTED expected
            PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} NO_DEFAULT_PATH NO_CACHE)
  if(NOT HALVANE_LIBSTDCXX_EXPECTED)
    message(FATAL_ERROR "no <expected> among ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
  endif()
  file(READ ${HALVANE_LIBSTDCXX_EXPECTED} text)
  set(blank "[ \t\n]*")
  string(REPLACE "__cpp_concepts >= 202002L" "1" text "${text}")
  # The defaulted trivial variants go ...
  string(REGEX REPLACE "\n[ \t]*expected\\((const expected&|expected&&)\\) = default;" "" text
                       "${text}")
  string(REGEX REPLACE "\n[ \t]*constexpr ~expected\\(\\) = default;" "" text "${text}")
  # ... and the non-trivial ones lose the conditions that made room for them.
  string(REGEX REPLACE
         "&&${blank}\\(!is_trivially_(copy|move)_constructible_v<_Tp>${blank}\\|\\|${blank}!is_trivially_(copy|move)_constructible_v<_Er>\\)"
         "" text "${text}")
  string(REGEX REPLACE "&&${blank}\\(!is_trivially_(copy|move)_constructible_v<_Er>\\)" "" text
                       "${text}")
  string(REGEX REPLACE
         "requires \\(!is_trivially_destructible_v<_Tp>\\)${blank}\\|\\|${blank}\\(!is_trivially_destructible_v<_Er>\\)"
         "" text "${text}")
  string(REGEX REPLACE "requires \\(!is_trivially_destructible_v<_Er>\\)" "" text "${text}")
  if(text MATCHES "is_trivially_|expected\\((const expected&|expected&&)?\\) = default")
    message(FATAL_ERROR "unexpected form of ${HALVANE_LIBSTDCXX_EXPECTED}; adapt ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(compat_dir ${CMAKE_BINARY_DIR}/compat-include)
  # Rewritten only when it changes, so that a new configure run does not
  # rebuild everything.
  file(WRITE ${compat_dir}/expected.new "${text}")
  file(COPY_FILE ${compat_dir}/expected.new ${compat_dir}/expected ONLY_IF_DIFFERENT)
  target_include_directories(halvane_deps SYSTEM BEFORE INTERFACE ${compat_dir})
  message(STATUS "Using a copy of <expected> adapted for this compiler: ${compat_dir}/expected")
endif()
