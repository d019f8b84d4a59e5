// Every text the page itself shows, grouped by screen, so their exact wording can be read and
// changed in one place. A text that carries values is a function of them. Texts that are split
// around an element or a value (a heading with a quoted file name, a button with a "soon" mark)
// are kept as separate texts, so the screens render the same text nodes they always did. The
// launcher's own failure texts are not here: they come from the native side and go on unchanged;
// nor is the title the page gives the launcher's folder dialog, which the bridge sends
// (FOLDER_DIALOG_TITLE in bridge/nativeApi.ts).
import { LauncherErrorCode } from "../bridge/generated";

export const texts = {
  /** Sizes in the page's units (binary kilo-, mega- and gigabytes, written as Russian does). */
  units: {
    kib: (amount: number | string) => `${amount} КБ`,
    mib: (amount: number | string) => `${amount} МБ`,
    gib: (amount: number | string) => `${amount} ГБ`,
  },

  /** Texts every side page and card shares. */
  common: {
    back: "Назад",
    loading: "Загрузка",
  },

  titleBar: {
    logo: "Тамсел",
    authors: "Авторы проекта",
    velmora: "Velmora в Telegram",
    quillet: "Quillet в Telegram",
  },

  sidebar: {
    pages: {
      main: "Играть",
      skin: "Скин",
      music: "Музыка",
      settings: "Настройки",
    },
    account: "Локальный аккаунт",
    navigation: "Основная навигация",
    switchAccount: "Сменить аккаунт",
    studio: "Студия музыки",
    studioOpening: "Открываем…",
    studioNotInstalled: "Студия появится после установки игры",
    studioRunning: "Студия уже запущена",
    studioFailed: "Не удалось открыть студию",
  },

  waking: {
    title: "Тамсел просыпается",
    /** By the launcher state the page is waking in. */
    byState: {
      booting: "Проверяем среду запуска",
      checkingLauncherUpdate: "Проверяем обновления лаунчера",
      restoringSession: "Восстанавливаем безопасный сеанс",
    },
    other: "Подготавливаем лаунчер",
  },

  offline: {
    title: "Сервис временно недоступен",
    boot: "Не удалось связаться с локальным или staging API.",
    retry: "Попробовать снова",
  },

  errorCard: {
    code: (code: string) => `Код: ${code}`,
    details: "Технические сведения",
    copy: "Копировать",
    restart: "Перезапустить",
    /** The card's heading for each failure the page reports itself. */
    boot: "Не удалось проверить среду запуска",
    install: "Не удалось безопасно установить файлы игры",
    launch: "Не удалось безопасно запустить Minecraft",
    cancel: "Не удалось отменить установку",
    logout: "Не удалось безопасно завершить сеанс",
  },

  /** The restart card that replaces a page failing to render; the code sits between the two texts. */
  fatal: {
    title: "Интерфейс нужно перезапустить",
    codeBefore: "Код: ",
    codeAfter: ". Секретные данные в это сообщение не включены.",
    reload: "Перезапустить лаунчер",
  },

  signIn: {
    heroTitle: "Сервер по музыке",
    heroText: "Артисты, битмейкеры, составы, концерты и тд.",
    eyebrow: "ДОБРО ПОЖАЛОВАТЬ",
    title: "Войти в Тамсел",
    lead: "Используйте аккаунт, созданный на нашем сайте.",
    nick: "Игровой ник",
    nickRule: "От 3 до 16 латинских букв, цифр или знаков подчёркивания",
    password: "Пароль",
    checking: "Проверяем…",
    submit: "Войти",
    submitDemo: "Войти в демо",
    copyRegistration: "Скопировать адрес регистрации",
    /** Followed by the "later" mark. */
    microsoft: "Войти через Microsoft ",
    later: "позже",
    wrongCredentials: "Неверный ник или пароль.",
    offline: "Локальный или staging API сейчас недоступен.",
    failed: "Не удалось выполнить безопасный вход. Проверьте данные и повторите попытку.",
  },

  home: {
    eyebrow: "FABRIC",
    title: "Тамсел",
    /** By the server's state as the home snapshot gives it. */
    serverStates: {
      online: "Сервер онлайн",
      maintenance: "Технические работы",
      offline: "Сервер офлайн",
    },
    serverUnchecked: "Статус не проверен",
    checkedAt: (time: string) => `Проверено: ${time}`,
    noData: "Нет данных",
    localEnvironment: "Локальный контур",
    players: "игроков",
    version: "версия",
    mods: "модов",
    play: "Играть",
    checkAndPlay: "Проверить и играть",
    ready: "Файлы и Java готовы к безопасному запуску.",
    firstCheck: "Сначала будет проверена подписанная установка.",
    newsEyebrow: "НОВОСТИ",
    newsTitle: "Что нового",
  },

  launch: {
    preparingTitle: "Готовим запуск",
    preparingText: "Проверяем установку, Java и одноразовый игровой допуск",
    runningTitle: "Minecraft запускается",
    runningText: "Java уже запущена. Загрузка модов продолжается; окно игры появится автоматически.",
  },

  install: {
    eyebrow: "ПОДПИСАННАЯ BETA · БЕЗОПАСНАЯ УСТАНОВКА",
    /** By the installer's stage. */
    headings: {
      checking: "Проверяем состав сборки",
      downloading: "Скачиваем недостающие файлы",
      verifying: "Проверяем целостность",
      installing: "Готовим установку",
    },
    received: (received: string, total: string) => `${received} из ${total}`,
    checkingLine: "Получаем список файлов и проверяем цифровую подпись",
    installingLine: "Записываем проверенные файлы и подготавливаем Java",
    verifyingLine: "Проверяем целостность загруженных файлов",
    progress: (percent: number) => `${percent}%`,
    working: "Выполняется…",
    retry: (attempt: number | null, limit: number) => `Повторная попытка ${attempt} из ${limit}`,
    secure: "Защищённое соединение HTTPS",
    cancel: "Отменить установку",
  },

  settings: {
    eyebrow: "ЛОКАЛЬНЫЕ НАСТРОЙКИ",
    title: "Настройки",
    saving: "Сохраняем…",
    save: "Сохранить",
    memory: "Память для игры",
    memoryLimit: (amount: string) => `Безопасный предел для этого ПК: ${amount}`,
    windowSize: "Размер окна",
    windowSizeNote: "Используется при запуске не в полноэкранном режиме",
    width: "Ширина окна",
    height: "Высота окна",
    folder: "Папка игры",
    folderNote: (folder: string) => `${folder} · Minecraft, моды и Java будут установлены сюда`,
    unknownFolder: "Папка определяется лаунчером",
    chooseFolder: "Выбрать папку",
    verifyFiles: "Проверить все файлы",
    verifyFilesNote: "Полная проверка и безопасный ремонт управляемых файлов",
    /** Followed by the "later" mark. */
    verify: "Проверить ",
    verifyLater: "в Phase 3",
    afterLaunch: "После запуска игры",
    afterLaunchNote: "Что делать с окном лаунчера",
    /** By the close behaviour, in the order the drop-down offers them. */
    closeBehaviors: {
      "keep-open": "Оставить открытым",
      minimize: "Свернуть",
      close: "Закрыть",
    },
    installRunning: "Дождитесь окончания установки и сохраните снова.",
    folderRefused: "Эту папку нельзя использовать для игры.",
    saveFailed: "Не удалось сохранить настройки.",
  },

  skin: {
    eyebrow: "ВНЕШНИЙ ВИД ПЕРСОНАЖА",
    title: "Ваш скин",
    lead: "Изменение появится в игре после переподключения.",
    preview: "Предпросмотр игрового скина",
    loading: "Загружаем…",
    defaultSkin: "Стандартный скин",
    /** By the arm model. */
    models: {
      classic: "Classic / Steve",
      slim: "Slim / Alex",
    },
    file: "Файл скина",
    choose: "Выбрать PNG 64×64",
    model: "Модель рук",
    saving: "Сохраняем…",
    save: "Сохранить скин",
    remove: "Удалить",
    wrongFile: "Выберите PNG-файл размером не более 2 МБ.",
    wrongSize: "Размер скина должен быть ровно 64×64 пикселя.",
    noCanvas: "Не удалось обработать изображение.",
    noEncoding: "Не удалось обработать PNG.",
    tooLarge: "После безопасной обработки PNG превышает 32 КБ.",
    prepareFailed: "Не удалось обработать скин.",
    loadFailed: "Не удалось загрузить текущий скин.",
    refused: "Файл не прошёл безопасную проверку. Используйте обычный PNG 64×64.",
    saveFailed: "Не удалось сохранить скин. Повторите попытку.",
    deleteFailed: "Не удалось удалить скин.",
    saved: "Скин закреплён за аккаунтом. В игре он появится после переподключения.",
    deleted: "Скин удалён. После переподключения будет использован стандартный.",
  },

  music: {
    eyebrow: "СТУДИЯ И СЕРВЕР",
    title: "Музыка",
    lead:
      "Пишите треки в студии, публикуйте их на сервер и получайте пластинку в игру. Любую пластинку можно открыть обратно в студии.",
    tabsLabel: "Разделы музыки",
    tabs: {
      mine: "Мои песни",
      library: "Библиотека сервера",
      playing: "Сейчас играет",
      review: "Проверка",
      reviewCount: (count: number) => `Проверка (${count})`,
    },
    mine: {
      loading: "Смотрим папку с песнями…",
      empty: "Пока пусто. Откройте «Студию музыки», напишите трек и сохраните его — он появится здесь.",
      update: "Обновить",
      publish: "Опубликовать",
      withdraw: "Снять",
      disc: "Пластинка",
    },
    /** The publish form; its heading quotes the file between two texts. */
    publish: {
      headingBefore: "Публикация «",
      headingAfter: "»",
      title: "Название на пластинке",
      description: "Описание (необязательно)",
      note: "Автором на пластинке будет ваш ник. Публикуйте только свою музыку — чужие треки снимут.",
      sending: "Отправляем…",
      submit: "Опубликовать",
      cancel: "Отмена",
    },
    library: {
      search: "Название или автор",
      searchButton: "Искать",
      loading: "Загружаем библиотеку…",
      empty: "Пока никто ничего не опубликовал. Будьте первым.",
      disc: "Пластинка",
      toStudio: "В студию",
    },
    playing: {
      empty:
        "Сейчас в игре ничего не играет. Вставьте пластинку в проигрыватель — трек появится здесь, и его можно будет открыть в студии.",
      paused: (author: string) => `${author} · на паузе`,
      openInStudio: "Открыть в студии",
    },
    review: {
      empty: "Ничего не ждёт проверки.",
      listen: "Послушать",
      approve: "Одобрить",
      reject: "Отклонить",
    },
    /**
     * A failure's message by the key found in its text, in the order the keys are tested (first
     * hit wins). The server's own words come first, as the launcher would carry them after
     * "TMS-MUSIC-"; then the song file, the studio and the connection.
     */
    failures: {
      "TMS-MUSIC-custom_instruments":
        "В песне свои звуки — на сервере они не зазвучат. Соберите её на обычных инструментах.",
      "TMS-MUSIC-too_long": "Песня длиннее 10 минут.",
      "TMS-MUSIC-too_many_notes": "В песне больше 50 000 нот.",
      "TMS-MUSIC-too_large": "Песня тяжелее 1 МБ.",
      "TMS-MUSIC-song_limit": "Достигнут предел песен на аккаунт — снимите что-нибудь с публикации.",
      "TMS-MUSIC-not_on_server_yet": "Песня ещё не доехала до сервера, попробуйте через минуту.",
      "TMS-MUSIC-legacy_format": "Песня сохранена очень старой версией студии — откройте и пересохраните её.",
      "TMS-MUSIC-music_disabled": "Музыкальная библиотека сейчас выключена.",
      [LauncherErrorCode.NotASong]: "Это не файл песни Note Block Studio.",
      [LauncherErrorCode.SongFileUnreadable]: "Файл песни не найден — обновите список.",
      [LauncherErrorCode.SongFolderFailed]: "Не удалось открыть папку с песнями.",
      [LauncherErrorCode.StudioRunning]: "Студия уже открыта. Песня лежит в вашей папке — откройте её в студии.",
      [LauncherErrorCode.StudioMissing]: "Студия не установлена — переустановите сборку на экране «Играть».",
      [LauncherErrorCode.ApiConnectionFailed]: "Нет связи с сервером. Проверьте интернет и повторите.",
      [LauncherErrorCode.ApiUnavailable]: "Сервер сейчас недоступен, попробуйте позже.",
      [LauncherErrorCode.Unauthorized]: "Сессия истекла — перезайдите в лаунчер.",
    },
    generalFailure: "Не получилось. Попробуйте ещё раз.",
    /** By the song's state on the server. */
    songStates: {
      review: "На проверке",
      published: "На сервере",
      rejected: "Отклонена",
      withdrawn: "Снята",
    },
    /** By the warning word of a publication's answer. */
    publishWarnings: {
      extended_range:
        "В песне есть ноты вне обычного диапазона: их услышат только те, кто принял ресурспак сервера.",
      long: "Песня длиннее пяти минут — на пластинке она играет целиком, но это долго.",
    },
    sentToReview: "Песня отправлена на проверку. Как только её одобрят, она появится на сервере.",
    published: "Песня опубликована. Через минуту её можно будет получить пластинкой.",
    withdrawn: "Песня снята с сервера. Пластинки на руках останутся, но играть перестанут.",
    discQueued: "Пластинка в очереди. Зайдите в игру — она придёт в руки; если инвентарь забит, освободите слот.",
    approved: (title: string) => `«${title}» одобрена — через минуту она будет на сервере.`,
    rejected: (title: string) => `«${title}» отклонена и на сервер не поедет.`,
    openedInStudio: (fileName: string) => `Песня «${fileName}» лежит в вашей папке и открыта в студии.`,
    /** What a song row's details line is made of. */
    changedSincePublished: " · изменена после публикации",
    cardSummary: (author: string, duration: string, notes: number) => `${author} · ${duration} · ${notes} нот`,
    needsPack: (summary: string) => `${summary} · нужен ресурспак сервера`,
  },
} as const;
