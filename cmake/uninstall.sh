#!/bin/sh
# Removes Sonorbit from the prefix it was installed into (two folders above this script): the
# files and links listed in installed-files beside it, then the folders listed there, those
# the install made, when nothing else is left in them. Screenshots in data/ stay, and so does
# data/ with them; where data is a link to the user's pictures, the link goes and the pictures
# stay.
set -u

here=$(cd -- "$(dirname -- "$0")" && pwd) || exit 1
prefix=$(cd -- "$here/../.." && pwd) || exit 1
list=$here/installed-files
if [ ! -f "$list" ]; then
    echo "sonorbit uninstall: $list is missing; nothing was removed" >&2
    exit 1
fi

status=0
# Paths under the prefix only: never absolute, never through "..".
inside() {
    case $1 in
    "" | /* | .. | ../* | */.. | */../*) return 1 ;;
    esac
}

# The list is read whole first: it is one of the files removed.
entries=$(cat -- "$list") || exit 1

files=$(printf '%s\n' "$entries" | grep -v '/$')
printf '%s\n' "$files" | while IFS= read -r entry; do
    inside "$entry" || continue
    path=$prefix/$entry
    if [ -L "$path" ] && [ -d "$path" ]; then
        # Never through the link: what it leads to is not the install's.
        echo "Kept $(readlink -- "$path"): the folder Sonorbit saved its pictures in."
    elif [ -d "$path" ]; then
        # A folder in the place of a file or link is not the install's: the folders' pass
        # tells of the folder it keeps for it.
        continue
    fi
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f -- "$path" || exit 1
    fi
done || status=1

# Deepest folders first. Other programs' files may share the common folders: only a folder
# of the program's own that is kept for what it holds itself (screenshots in data/) is told.
kept=
printf '%s\n' "$entries" | grep '/$' | sort -r | while IFS= read -r entry; do
    inside "${entry%/}" || continue
    path=$prefix/${entry%/}
    if [ -d "$path" ] && ! rmdir -- "$path" 2>/dev/null; then
        case $kept in
        "$path"/*) ;;
        *) case $path in
            "$here" | "$here"/*) echo "Kept $path: it holds files the install did not put there." ;;
            esac ;;
        esac
        kept=$path
    fi
done

if [ "$status" -eq 0 ]; then
    echo "Sonorbit is uninstalled from $prefix."
fi
exit "$status"
