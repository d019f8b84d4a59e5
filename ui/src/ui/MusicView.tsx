import type { ReactNode } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import { texts } from "../core/texts";
import { useMusicPage } from "../hooks/useMusicPage";
import { LibraryTab } from "./music/LibraryTab";
import { MySongsTab } from "./music/MySongsTab";
import { NowPlayingTab } from "./music/NowPlayingTab";
import { PublishForm } from "./music/PublishForm";
import { ReviewTab } from "./music/ReviewTab";
import { BackButton, MessageBoxes } from "./PageParts";

export function MusicView({ api, onBack }: { api: NativeApi; onBack: () => void }) {
  const page = useMusicPage(api);
  const { state, busy, tabs, heading, publishTitle } = page;
  const { tab, studioFiles, mySongs, library, nowPlaying, review, searchText, publishing } = state;
  const { title, description, errorText, successText } = state;

  let body: ReactNode;
  if (tab === "mine") {
    body = (
      <>
        <MySongsTab
          files={studioFiles}
          mine={mySongs}
          busy={busy}
          onPublish={page.openPublish}
          onWithdraw={page.withdraw}
          onRequestDisc={page.requestDisc}
        />
        {publishing !== null && (
          <PublishForm
            file={publishing}
            title={title}
            description={description}
            busy={busy}
            titleInput={publishTitle}
            onTitleChange={page.editTitle}
            onDescriptionChange={page.editDescription}
            onSubmit={page.submitPublish}
            onCancel={page.closePublish}
          />
        )}
      </>
    );
  } else if (tab === "library") {
    body = (
      <LibraryTab
        searchText={searchText}
        library={library}
        busy={busy}
        onSearchChange={page.editSearch}
        onSearch={page.submitSearch}
        onRequestDisc={page.requestDisc}
        onOpenInStudio={page.openInStudio}
      />
    );
  } else if (tab === "playing") {
    body = <NowPlayingTab song={nowPlaying} busy={busy} onOpenInStudio={page.openInStudio} />;
  } else {
    body = <ReviewTab review={review} busy={busy} onOpenInStudio={page.openInStudio} onModerate={page.moderate} />;
  }

  return (
    <section className="music-view">
      <BackButton onBack={onBack} />
      <div className="music-heading">
        <span className="eyebrow">{texts.music.eyebrow}</span>
        <h1 ref={heading} tabIndex={-1}>
          {texts.music.title}
        </h1>
        <p>{texts.music.lead}</p>
      </div>
      <div className="music-tabs" role="group" aria-label={texts.music.tabsLabel}>
        {tabs.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            className={id === tab ? "music-tab active" : "music-tab"}
            aria-pressed={id === tab}
            onClick={() => page.selectTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <MessageBoxes error={errorText} success={successText} />
      {body}
    </section>
  );
}
