// The console's texts: Chinese as the windows show them, English where
// [SysOption] HttpLanguage=en.
"use strict";
window.ConsoleTexts = {
  zh: {
    signInTitle: "请输入管理员密码", password: "密码：", ok: "确定",
    wrongPassword: "密码错误 ！", signInFailed: "无法登录：",
    navStatus: "状态", navCards: "今日卡片", navCard: "手工制卡", navLog: "日志", navOptions: "选项",
    signOut: "退出", encoders: "编码器", encoder: "编码器", device: "设备", busy: "忙",
    lastResult: "最后结果", updated: "更新于", startTime: "启动时间", version: "版本",
    cardsToday: "今日写卡", cardTally: "计数", store: "记录库", storeShared: "共享库 (PostgreSQL)",
    historyOff: "未保存卡片历史 (CardHistory=0)", yes: "是", no: "否", none: "无",
    room: "房间", cardNo: "卡号", date: "日期", failedOnly: "只看失败", search: "查询",
    time: "时间", operation: "操作", checkOut: "离店", outcome: "结果", reason: "原因",
    lockNumber: "锁号", guestName: "客人姓名", issueCard: "写客人卡", readCard: "读卡", eraseCard: "清卡",
    cardWritten: "写卡成功,卡号为:", cardRead: "读卡成功", cardErased: "清卡成功", failed: "失败",
    contains: "包含", noLines: "没有日志", noCards: "没有记录",
    optionsNote: "只读；密码和客户端散列不显示。", hiddenValue: "(不显示)",
    meanings: {
      "SysOption.Password": "管理员密码", "SysOption.PasswordHashed": "1: 窗口保存散列后的密码",
      "SysOption.DoorlockPortNo": "门锁接口的 TCP 端口", "SysOption.PolicePortNo": "公安接口的 TCP 端口",
      "SysOption.MemberPortNo": "会员接口的 TCP 端口", "SysOption.ScanPortNo": "扫描接口的 TCP 端口",
      "SysOption.SharedStore": "多台前台共用的 PostgreSQL 记录库", "SysOption.Desk": "本服务在共享库中的名字",
      "SysOption.LogFiles": "daily: 每天一个日志文件", "SysOption.LogKeepDays": "日志文件保留天数",
      "SysOption.HttpPortNo": "HTTPS 接口的端口", "SysOption.HttpCertificate": "HTTPS 证书文件 (PEM)",
      "SysOption.HttpPrivateKey": "HTTPS 私钥文件 (PEM)", "SysOption.HttpPlain": "1: 明文 HTTP，只给本机的代理",
      "SysOption.HttpConsole": "1: 浏览器控制台", "SysOption.HttpConsoleIdleMinutes": "控制台无操作多少分钟后退出",
      "SysOption.HttpLanguage": "en: 英文", "SysOption.ListenAddress": "监听的地址",
      "SysOption.AllowedClients": "允许连接的地址", "DoorlockOption.HotelID": "酒店标识",
      "DoorlockOption.CurrentCardNo": "最后写的卡的卡号", "DoorlockOption.CardYears": "卡片年份规则",
      "DoorlockOption.CardHistory": "1: 保存每次卡片操作", "DoorlockOption.DelayMinutes": "入住时间提前的分钟数",
      "DoorlockOption.PortName": "编码器的串口", "DoorlockOption.Password": "门锁系统密码 (卡片不用)", "DoorlockOption.LLock": "1: 客人卡可开反锁的门", "DoorlockOption.DelayMinutes2": "离店时间推迟的分钟数", "DoorlockOption.LogClientAndLockNo": "1: 日志写出客户端地址和完整锁号",
      "DoorlockOption.UseNativeDoorlockDb": "1: 记录房间的最后入住时间", "DoorlockOption.SaveDoorlockRecord": "1: 保存发卡记录",
      "Encoders.*": "编码器名 = 串口", "Rooms.*": "房间号 = 锁号", "HttpClients.*": "API 客户端 (令牌散列不显示)"
    }
  },
  en: {
    signInTitle: "Administrator password", password: "Password:", ok: "Sign in",
    wrongPassword: "Wrong password!", signInFailed: "Cannot sign in: ",
    navStatus: "Status", navCards: "Today's cards", navCard: "Card by hand", navLog: "Log", navOptions: "Options",
    signOut: "Sign out", encoders: "Encoders", encoder: "Encoder", device: "Device", busy: "Busy",
    lastResult: "Last result", updated: "Updated", startTime: "Started", version: "Version",
    cardsToday: "Cards today", cardTally: "Counter", store: "Record store", storeShared: "Shared store (PostgreSQL)",
    historyOff: "no card history kept (CardHistory=0)", yes: "yes", no: "no", none: "none",
    room: "Room", cardNo: "Card no.", date: "Date", failedOnly: "Failures only", search: "Search",
    time: "Time", operation: "Operation", checkOut: "Check-out", outcome: "Outcome", reason: "Reason",
    lockNumber: "Lock number", guestName: "Guest name", issueCard: "Write guest card", readCard: "Read card", eraseCard: "Erase card",
    cardWritten: "Card written, card no. ", cardRead: "Card read", cardErased: "Card erased", failed: "Failed",
    contains: "Contains", noLines: "No lines", noCards: "No cards",
    optionsNote: "Read only; passwords and client hashes are not shown.", hiddenValue: "(not shown)",
    meanings: {
      "SysOption.Password": "administrator password", "SysOption.PasswordHashed": "1: the windows save the password hashed",
      "SysOption.DoorlockPortNo": "TCP port of the door lock interface", "SysOption.PolicePortNo": "TCP port of the police interface",
      "SysOption.MemberPortNo": "TCP port of the member interface", "SysOption.ScanPortNo": "TCP port of the scan interface",
      "SysOption.SharedStore": "PostgreSQL store shared by several desks", "SysOption.Desk": "this service's name in the shared store",
      "SysOption.LogFiles": "daily: one log file a day", "SysOption.LogKeepDays": "days log files are kept",
      "SysOption.HttpPortNo": "port of the HTTPS API", "SysOption.HttpCertificate": "HTTPS certificate (PEM)",
      "SysOption.HttpPrivateKey": "HTTPS private key (PEM)", "SysOption.HttpPlain": "1: plain HTTP for a proxy on this machine",
      "SysOption.HttpConsole": "1: this console", "SysOption.HttpConsoleIdleMinutes": "minutes without a request before a console session ends",
      "SysOption.HttpLanguage": "en: English texts", "SysOption.ListenAddress": "address listened on",
      "SysOption.AllowedClients": "addresses allowed to connect", "DoorlockOption.HotelID": "hotel id",
      "DoorlockOption.CurrentCardNo": "number of the last card written", "DoorlockOption.CardYears": "card-year rule",
      "DoorlockOption.CardHistory": "1: every card operation is kept", "DoorlockOption.DelayMinutes": "minutes taken off check-in",
      "DoorlockOption.PortName": "serial port of the encoder", "DoorlockOption.Password": "door lock system password (no card uses it)", "DoorlockOption.LLock": "1: guest cards open a double-locked door", "DoorlockOption.DelayMinutes2": "minutes added to check-out", "DoorlockOption.LogClientAndLockNo": "1: the log names client address and whole lock number",
      "DoorlockOption.UseNativeDoorlockDb": "1: rooms' last check-in times are kept", "DoorlockOption.SaveDoorlockRecord": "1: issue records are kept",
      "Encoders.*": "encoder name = serial port", "Rooms.*": "room = lock number", "HttpClients.*": "API client (token hash not shown)"
    }
  }
};
window.consoleTexts = function (language) {
  return window.ConsoleTexts[language === "en" ? "en" : "zh"];
};
// Puts the language's texts into every element marked data-text.
window.applyConsoleTexts = function (texts, language) {
  document.documentElement.lang = language === "en" ? "en" : "zh";
  document.querySelectorAll("[data-text]").forEach(function (element) {
    const text = texts[element.getAttribute("data-text")];
    if (text !== undefined) element.textContent = text;
  });
};
