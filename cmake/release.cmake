# What a release needs from the build: the version resource, DLLs that are
# the same bytes on every build of one commit, and the coordinates of the
# release page for the catalog files scripts/package.sh writes.
include(${CMAKE_CURRENT_LIST_DIR}/version_resource.cmake)

set(VELMORA_GITHUB_OWNER "velmora" CACHE STRING
    "Owner of the GitHub repository whose releases carry the packages")
set(VELMORA_GITHUB_REPO "velmora" CACHE STRING
    "GitHub repository whose releases carry the packages")
set(VELMORA_PACKAGE_PAGE_URL "https://github.com/${VELMORA_GITHUB_OWNER}/${VELMORA_GITHUB_REPO}"
    CACHE STRING "Page the package catalog links to")

if(WIN32)
  # No link time in the PE headers.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Read by scripts/package.sh, which checks that both Windows trees agree.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velmora-release.json CONTENT [[
{
  "version": "@PROJECT_VERSION@",
  "owner": "@VELMORA_GITHUB_OWNER@",
  "repo": "@VELMORA_GITHUB_REPO@",
  "packagePageUrl": "@VELMORA_PACKAGE_PAGE_URL@"
}
]] @ONLY)
