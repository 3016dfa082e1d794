import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Rooms

// The member's voice rooms: the header with the create button, the list of rooms (pull to
// refresh) and the create dialog.
Item {
    id: screen


    function refresh() {
        page.refresh()
    }
    function createVoiceRoom() {
        (createDialog.createObject(screen) as CreateVoiceRoomDialog).open()
    }

    RoomListPage {
        id: page
        anchors.fill: parent
        holder: Providers.voiceRooms
        caption: "КЛУБ · ГОЛОС"
        title: "Голос без лишних ушей"
        subtitle: Providers.auth.displayName + " · LiveKit · DTLS-SRTP"
        emptyTitle: "Голосовых комнат пока нет"
        emptyText: "Создайте комнату — её увидят только те, кого вы пригласите."
        emptyIcon: "mic"
        onCreateRequested: screen.createVoiceRoom()
        onTileClicked: (publicId, name) => HvApp.openVoiceRoom(publicId, name)

        headerActions: HvIconButton {
            objectName: "createButton"
            iconName: "mic"
            activeIconColor: HvTheme.lightViolet
            toolTip: "Создать голосовую комнату"
            onClicked: screen.createVoiceRoom()
        }

        delegate: VoiceTile {
            required property string publicId
            required property string name
            required property bool isE2e
            required participantsCount
            required onlineCount
            required maxParticipants
            // Made apart from this file's scope, the tile reaches the page through its list.
            x: (ListView.view.parent as RoomListPage).columnX
            width: (ListView.view.parent as RoomListPage).columnWidth
            roomName: name
            e2e: isE2e
            onClicked: (ListView.view.parent as RoomListPage).tileClicked(publicId, name)
        }
    }

    Component {
        id: createDialog
        CreateVoiceRoomDialog {
            controller: Providers.voiceRooms
            onRoomCreated: (roomPublicId, roomName) => HvApp.openVoiceRoom(roomPublicId, roomName)
            onClosed: destroy()
        }
    }
}
