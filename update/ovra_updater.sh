#!/bin/bash
# Installer hand-over: started by the application as it quits. Waits for the application to let go,
# sets the old bundle aside, moves the new one into its place and relaunches. Every value below is
# filled in as one single-quoted word; the script quotes every use of them.

log_cmd() {
	/usr/bin/logger -t "Ovra Update Script" -- "$@" </dev/null >/dev/null 2>&1 || true
}

# Starts a bundle's executable as a process of its own: launch_app bundle executable arguments...
launch_app() {
	local executable="$1/Contents/Linux/$2"
	shift 2
	/usr/bin/nohup "$executable" "$@" </dev/null >/dev/null 2>&1 &
}

APP_NAME=@@APP_NAME@@
APP_PARENT=@@APP_PARENT@@
APP_VERSION=@@APP_VERSION@@
NEW_APP_NAME=@@NEW_APP_NAME@@
NEW_APP_PARENT=@@NEW_APP_PARENT@@
TEMP_FOLDER_PATH=@@TEMP_FOLDER@@
PID_FILE=@@PID_FILE_PATH@@
APP_EXECUTABLE=@@APP_EXECUTABLE@@
NEW_APP_EXECUTABLE=@@NEW_APP_EXECUTABLE@@

readonly true=1
readonly false=0

APP_PATH="$APP_PARENT/$APP_NAME"
NEW_APP_PATH="$NEW_APP_PARENT/$NEW_APP_NAME"
RENAMED_APP_NAME="$(printf '%s' "$APP_NAME" | /usr/bin/sed -z -E 's/\.[aA][pP]{2}//')-$(date +%Y%m%d%H%M%S).app"
RENAMED_APP_PATH="$APP_PARENT/$RENAMED_APP_NAME"
# Where the old bundle is while the script runs.
OLD_APP_PATH="$APP_PATH"

# Ends the hand-over without installing, after the caller has logged why: starts the old program
# again from wherever it is, so that the user is never left without one.
give_up() {
	log_cmd "Update not installed, starting the old application at $OLD_APP_PATH"
	if [ -x "$OLD_APP_PATH/Contents/Linux/$APP_EXECUTABLE" ]; then
		launch_app "$OLD_APP_PATH" "$APP_EXECUTABLE" --ovra-fail
	else
		log_cmd "Could not start the old application: $OLD_APP_PATH/Contents/Linux/$APP_EXECUTABLE not found"
	fi
	exit 1
}

log_cmd "STARTING UPDATE OF $APP_NAME"

# The application deletes the PID file when it has handed over.
counter=10
while [ -f "$PID_FILE" ]; do
	log_cmd "Checking to see if $PID_FILE exists, $counter"
	sleep 1
	let counter=counter-1
	if [ "$counter" == 0 ]; then
		log_cmd 'ERROR: Could not update app, it never quit'
		give_up
	fi
done

PROCEED=$true

# -T: a rename never moves a bundle into a folder that already has the new name.
log_cmd "Renaming old application $APP_NAME to $RENAMED_APP_NAME"
mv -T -- "$APP_PATH" "$RENAMED_APP_PATH"
if [ "$?" == 0 ]; then
	log_cmd '...confirmed'
	OLD_APP_PATH="$RENAMED_APP_PATH"
else
	log_cmd "Could not rename old application to $RENAMED_APP_PATH"
	give_up
fi

if [ "$PROCEED" == "$true" ]; then
	log_cmd "Moving new application $NEW_APP_PATH to folder $APP_PARENT"
	TARGET_PATH="$APP_PARENT/$NEW_APP_NAME"
	TARGET_WAS_THERE=$false
	if [ -e "$TARGET_PATH" ] || [ -L "$TARGET_PATH" ]; then
		TARGET_WAS_THERE=$true
	fi
	mv -T -- "$NEW_APP_PATH" "$TARGET_PATH"
	if [ "$?" == 0 ]; then
		log_cmd '...confirmed'
	else
		log_cmd 'Could not move in new application'
		# A move across file systems copies first; a copy that failed part-way would block the
		# restore. It is ours only when nothing was there before and the new bundle is still whole.
		if [ "$TARGET_WAS_THERE" == "$false" ] && [ -d "$NEW_APP_PATH" ] && [ -e "$TARGET_PATH" ]; then
			log_cmd "Removing partial copy $TARGET_PATH"
			rm -fr -- "$TARGET_PATH"
		fi
		log_cmd 'Attempting to restore old application and launch it'
		mv -T -- "$RENAMED_APP_PATH" "$APP_PATH"
		if [ "$?" == 0 ]; then
			OLD_APP_PATH="$APP_PATH"
		else
			log_cmd "Could not restore old application to $APP_PATH"
		fi
		give_up
	fi
fi

if [ "$PROCEED" == "$true" ]; then
	# The update window unpacks into a "decompressed" folder inside its download folder; both are
	# empty now that the new bundle has moved out. rmdir leaves anything that is not empty.
	if [ "$(basename -- "$NEW_APP_PARENT")" == "decompressed" ]; then
		log_cmd "Removing emptied download folder $(dirname -- "$NEW_APP_PARENT")"
		rmdir -- "$NEW_APP_PARENT" 2>/dev/null && rmdir -- "$(dirname -- "$NEW_APP_PARENT")" 2>/dev/null
	fi
	log_cmd "Removing old application $RENAMED_APP_NAME"
	rm -fr -- "$RENAMED_APP_PATH"
	APP_PATH="$APP_PARENT/$NEW_APP_NAME"
	log_cmd "Starting new application at $APP_PATH"
	launch_app "$APP_PATH" "$NEW_APP_EXECUTABLE" --ovra-success "$APP_VERSION"
fi

if [ "$PROCEED" == "$true" ]; then
	log_cmd 'Removing temp folder'
	rm -fr -- "$TEMP_FOLDER_PATH"
fi
