#!/bin/sh
# Fails unless every DLL the plug-in imports is a Windows system DLL, so that
# hosts need nothing installed beside it.
set -eu
dll="$1"
imports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
echo "imports: $(echo $imports)"
[ -n "$imports" ] || { echo "no imports found"; exit 1; }
status=0
for name in $imports; do
    case "$name" in
        kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|advapi32.dll|shell32.dll|shlwapi.dll|\
        ole32.dll|oleaut32.dll|version.dll|bcrypt.dll|msvcrt.dll|api-ms-win-*) ;;
        *) echo "non-system import: $name"; status=1 ;;
    esac
done
for export in OXV_Init OXV_GetPlugInInfo OXV_GetError OXV_OpenArchive OXV_CloseArchive OXV_GetArchiveInfo \
    OXV_GetRecoveryInfo OXV_FileDecodeStart OXV_FileDecodeStep OXV_FileDecodeStop OXV_FileDecode \
    OXV_CreateArchive OXV_AddFiles OXV_DeleteFiles OXV_RenameFiles \
    OXV_GetDefaultAddParams OXV_ShowAddParamsDialog OXV_ShowPlugInDialog OXV_Help; do
    x86_64-w64-mingw32-objdump -p "$dll" | grep -qw "$export" || { echo "missing export: $export"; status=1; }
done
exit $status
