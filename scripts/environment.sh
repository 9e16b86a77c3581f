# Sourced first by every script that a person or CI runs directly. Started with an empty environment
# (env -i, as a fresh machine's shell may be), bash searches its own default PATH but does not export
# it, so the programs it starts (cmake looking for clang, clang looking for ld) would find nothing.
if ! printenv PATH >/dev/null 2>&1; then
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fi
