# shellcheck shell=bash
# The program's arguments as run.sh passes them, left in the array RUN_ARGS by
# solvane_run_args ARGUMENTS...: the sample production ("-project demo") unless the
# arguments name a project of their own, which is then opened alone; the arguments as
# given; the repository's assets/ unless they give "-assets" (the editor's own default
# folder is a production checkout beside this one); and the shader cache under build/
# unless they give "-shader_tmp", so that a run writes nothing into the source tree.
# Options match without regard to case, as the program matches them. Sourced by run.sh,
# and by the test of this logic.
solvane_run_args() {
  local project_given=0 assets_given=0 shader_tmp_given=0 arg
  for arg in "$@"; do
    case "${arg,,}" in
      -project) project_given=1 ;;
      -assets) assets_given=1 ;;
      -shader_tmp) shader_tmp_given=1 ;;
    esac
  done
  RUN_ARGS=()
  if [ "$project_given" = 0 ]; then RUN_ARGS+=(-project demo); fi
  RUN_ARGS+=("$@")
  if [ "$assets_given" = 0 ]; then RUN_ARGS+=(-assets assets/); fi
  # The program keeps its cache in "QZXVandrelShaderCache" inside this folder.
  if [ "$shader_tmp_given" = 0 ]; then RUN_ARGS+=(-shader_tmp build/shader_cache); fi
}
