# Sourced by wine-stage.sh, with its functions and variables: the installer
# installs silently, for all users and then for the current user alone, and
# its uninstaller leaves the registry and the disk as they were.

program_files="$prefix/drive_c/Program Files/Dadazava"
susie=$work/susie
mkdir -p "$susie"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dadazava'

# The files that went into a folder: exactly these, each as built.
installed_files() {
  local dir=$1
  shift
  local found
  found=$(cd "$dir" 2>/dev/null && ls | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$found" = "$*" ]; then
    pass
  else
    fail "in ${dir}: [${found}], expected [$*]"
  fi
}

echo "== the installer, for all users, with the Susie plug-in"
wine "$installer" /S "/SPIDIR=$(winepath -w "$susie")" >/dev/null 2>&1
wineserver -w
if [ "$arch" = win64 ]; then
  installed_files "$program_files" DadazavaWic32.dll DadazavaWic64.dll LICENSE.txt uninstall.exe
else
  installed_files "$program_files" DadazavaWic32.dll LICENSE.txt uninstall.exe
fi
for i in "${!bits[@]}"; do
  if cmp -s "${dll[$i]}" "$program_files/DadazavaWic${bits[$i]}.dll"; then pass; else fail "the installed ${bits[$i]}-bit DLL is not the one built"; fi
done
installed_files "$susie" Dadazava.sph Dadazava.spi
wictest_run registered "${bits[@]}"

echo "== its uninstaller"
wine "$(winepath -w "$program_files/uninstall.exe")" /S >/dev/null 2>&1
wineserver -w
if [ -e "$program_files" ]; then fail "the uninstaller left $program_files"; else pass; fi
installed_files "$susie"
wictest_run unregistered "${bits[@]}"
same_registry "the uninstaller"

echo "== the installer, for the current user"
wine "$installer" /S /CurrentUser >/dev/null 2>&1
wineserver -w
user_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dadazava'
location=$(wine reg query "$user_key" /v InstallLocation 2>/dev/null | sed -n 's/^ *InstallLocation *REG_SZ *//p' | tr -d '\r')
if [ -n "$location" ]; then pass; else fail "no InstallLocation under $user_key"; fi
if wine reg query 'HKLM\Software\Classes\CLSID\{5CE5CA3E-630F-4BB7-A4D2-A567C10F0479}' >/dev/null 2>&1; then
  fail "a per-user install wrote the machine's class"
else
  pass
fi
# Wine does not merge the user's classes into HKCR, so nothing decodes
# here: the keys are read back instead. Nor does it keep a 32-bit view of
# the user's CLSID key (Windows does, under Wow6432Node), so that the
# class written last, the 32-bit one, is the one there.
if wine reg query 'HKCU\Software\Classes\CLSID\{5CE5CA3E-630F-4BB7-A4D2-A567C10F0479}\InprocServer32' \
    2>/dev/null | grep -q "DadazavaWic32.dll"; then
  pass
else
  fail "no class under HKCU"
fi
if wine reg query 'HKCU\Software\Classes\.ebm' /v PerceivedType 2>/dev/null | grep -q image; then pass; else fail "no .ebm under HKCU"; fi
if [ -n "$location" ]; then
  wine "$location\\uninstall.exe" /S >/dev/null 2>&1
  wineserver -w
  if [ -e "$(winepath -u "$location" 2>/dev/null)" ]; then fail "the uninstaller left $location"; else pass; fi
fi
same_registry "the per-user uninstaller"
